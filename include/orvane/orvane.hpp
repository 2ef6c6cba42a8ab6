#pragma once

// Everything Orvane offers: values, the reader, the writer, the JSON bridge and the version
// symbols.

#include <orvane/input.hpp>
#include <orvane/json.hpp>
#include <orvane/namespaces.hpp>
#include <orvane/parser.hpp>
#include <orvane/reader.hpp>
#include <orvane/value.hpp>
#include <orvane/version.hpp>
#include <orvane/writer.hpp>
