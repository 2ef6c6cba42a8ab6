#pragma once

// Everything Orvane offers: values, the reader, the writer and the version symbols.

#include <orvane/parser.hpp>
#include <orvane/reader.hpp>
#include <orvane/value.hpp>
#include <orvane/version.hpp>
#include <orvane/writer.hpp>
