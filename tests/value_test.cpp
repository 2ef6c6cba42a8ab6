/*
 * Checks the Value, Dictionary and Array handles from their absent state to trees a million levels
 * deep. A test builds its own containers with make(), set() or push_back(), reads them back
 * through operator[], iterators or conversions, and compares whole values with == or their
 * description(). Copying a handle shares the container behind it, so tests that need independent
 * contents build a second container or call mutableCopy(). The later tests turn to memory: nesting
 * too deep for recursion, reuse of freed blocks, and trees freed by another thread than the one
 * that made them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <orvane/value.hpp>
#include <random>
#include <ranges>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "node/storage.hpp"

using namespace orvane;

namespace {

// A default-constructed handle has no container behind it, yet every query here has a defined
// answer: a zero, an empty text or another absent handle. That lets callers chain lookups without
// testing each step.
TEST(AbsentHandles, AnswerEveryQueryWithAbsentZeroOrFalse) {
  Value value;
  Dictionary dictionary;
  Array array;

  EXPECT_TRUE(value.isAbsent());
  EXPECT_FALSE(value);
  EXPECT_EQ(value.kind(), Value::Kind::Absent);
  EXPECT_FALSE(value.isString() || value.isDictionary() || value.isArray() || value.isInteger() ||
               value.isDouble() || value.isBoolean());
  EXPECT_TRUE(value.dictionary().isAbsent());
  EXPECT_TRUE(value.array().isAbsent());
  EXPECT_EQ(value.string(), "");
  EXPECT_EQ(value.str(), "");
  EXPECT_EQ(value.integer(), 0);
  EXPECT_EQ(value.number(), 0.0);
  EXPECT_FALSE(value.boolean());
  EXPECT_EQ(value.description(), "");
  EXPECT_TRUE(value["key"].isAbsent());
  EXPECT_TRUE(value[std::size_t{0}].isAbsent());
  // Two lookups run through absent results, dictionary() then gives an absent Dictionary, and
  // innerText() on that is absent in turn.
  EXPECT_TRUE(value["a"]["b"].dictionary().innerText().isAbsent());

  EXPECT_EQ(dictionary.count(), 0u);
  EXPECT_TRUE(dictionary["key"].isAbsent());
  EXPECT_EQ(dictionary.find("key"), nullptr);
  EXPECT_TRUE(dictionary.keys().empty());
  // Equal iterators make a range-for over an absent dictionary run zero times.
  EXPECT_EQ(dictionary.begin(), dictionary.end());
  EXPECT_TRUE(dictionary.mutableCopy().isAbsent());
  // Identity needs a container, so an absent dictionary is not the same object even as itself,
  // although two absent Values compare equal.
  EXPECT_FALSE(dictionary.isSameObject(dictionary));

  EXPECT_EQ(array.count(), 0u);
  EXPECT_TRUE(array[0].isAbsent());
  EXPECT_TRUE(array.back().isAbsent());
  EXPECT_FALSE(array.contains(Value("x")));
  EXPECT_EQ(array.join(","), "");
  EXPECT_EQ(array.begin(), array.end());
  EXPECT_TRUE(array.mutableCopy().isAbsent());
}

// Writing through an absent handle does not create a container. The store is dropped and the
// handle stays absent, so code that means to fill one has to start from make().
TEST(AbsentHandles, LoseStores) {
  Dictionary dictionary;
  dictionary.set("key", "value");
  dictionary.addEntries(Dictionary::make({{"a", 1}}));
  dictionary.remove("key");
  EXPECT_TRUE(dictionary.isAbsent());
  EXPECT_EQ(dictionary.count(), 0u);

  Array array;
  array.push_back("x");
  array.insert(0, "y");
  array.set(0, "z");
  array.pop_back();
  EXPECT_TRUE(array.isAbsent());
  EXPECT_EQ(array.count(), 0u);
}

// These checks run at compile time, so a field added to a handle, or a default constructor that
// may throw, stops the build instead of failing a run.
TEST(AbsentHandles, AllocateNothing) {
  static_assert(sizeof(Value) == 16);
  static_assert(sizeof(Dictionary) == sizeof(void*));
  static_assert(sizeof(Array) == sizeof(void*));
  static_assert(std::is_nothrow_default_constructible_v<Value>);
  static_assert(std::is_nothrow_default_constructible_v<Dictionary>);
  static_assert(std::is_nothrow_default_constructible_v<Array>);
}

// The same node is reached by three routes: the local handle, the last slot of stack and the
// "child" key of parent. A write by one route must show by the others, so a node can be filled
// after it was linked into its parent.
TEST(ReferenceSemantics, CopiesShareTheContainer) {
  Dictionary node = Dictionary::make();
  Array stack = Array::make({node});
  Dictionary parent = Dictionary::make({{"child", node}});

  stack.back().dictionary().set("__text", "added through the stack");

  EXPECT_EQ(parent["child"]["__text"].str(), "added through the stack");
  EXPECT_TRUE(parent["child"].dictionary().isSameObject(node));
  EXPECT_TRUE(Value(node).isSameObject(stack[0]));
}

TEST(ReferenceSemantics, MutableCopyIsShallow) {
  Dictionary inner = Dictionary::make({{"x", 1}});
  Dictionary original = Dictionary::make({{"inner", inner}, {"s", "text"}});
  Dictionary copy = original.mutableCopy();

  EXPECT_FALSE(copy.isSameObject(original));
  // Compared before copy gains a key: the two are separate containers with equal contents, so this
  // holds by value and not by identity.
  EXPECT_EQ(copy, original);
  // Only the outer level is duplicated. Both dictionaries hold the same inner one, so a change
  // made inside it through the copy would show in the original.
  EXPECT_TRUE(copy["inner"].isSameObject(original["inner"]));
  copy.set("added", true);
  EXPECT_FALSE(original.contains("added"));

  Array array = Array::make({inner});
  Array arrayCopy = array.mutableCopy();
  arrayCopy.push_back("more");
  EXPECT_EQ(array.count(), 1u);
  EXPECT_TRUE(arrayCopy[0].isSameObject(array[0]));
}

TEST(ReferenceSemantics, ValuesKeepTheirContainerAlive) {
  Value text;
  {
    // Both dictionaries lose their last handle at the closing brace, while text still holds the
    // string taken from the inner one. If reading a Value out only borrowed from its dictionary,
    // the final check would read freed memory.
    Dictionary tree =
        Dictionary::make({{"a", Dictionary::make({{"b", "a long string, stored out of line"}})}});
    text = tree["a"]["b"];
  }
  EXPECT_EQ(text.string(), "a long string, stored out of line");
}

TEST(Equality, IsDeepAndIgnoresDictionaryOrder) {
  // The two are built apart, down to the nested containers, so the comparison cannot succeed by
  // finding shared objects and has to look at the contents.
  Dictionary ab = Dictionary::make({{"a", 1}, {"b", Array::make({"x", Dictionary::make()})}});
  Dictionary ba = Dictionary::make({{"b", Array::make({"x", Dictionary::make()})}, {"a", 1}});
  EXPECT_EQ(ab, ba);
  EXPECT_FALSE(Value(ab).isSameObject(Value(ba)));

  struct Case {
    const char* what;
    Value left, right;
    bool equal;
  };
  // The rows that settle the rule are the near misses: integer 2 equals double 2.0, but true is
  // not 1 and "1" is not 1. Absent equals absent yet differs from the empty string, and two empty
  // containers of different kinds differ.
  const Case cases[] = {
      {"strings by bytes", "abc", std::string("abc"), true},
      {"long strings", std::string(40, 'x'), std::string(40, 'x'), true},
      {"different strings", "abc", "abd", false},
      {"string and number", "1", 1, false},
      {"integer and equal double", 2, 2.0, true},
      {"booleans", true, true, true},
      {"boolean and integer", true, 1, false},
      {"array order matters", Array::make({"a", "b"}), Array::make({"b", "a"}), false},
      {"array lengths", Array::make({"a"}), Array::make({"a", "a"}), false},
      {"nested difference", Dictionary::make({{"a", Array::make({1})}}),
       Dictionary::make({{"a", Array::make({2})}}), false},
      {"key sets", Dictionary::make({{"a", 1}}), Dictionary::make({{"b", 1}}), false},
      {"absent and absent", Value(), Value(), true},
      {"absent and empty string", Value(), "", false},
      {"empty dictionary and empty array", Dictionary::make(), Array::make(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal) << c.what;
    // The operands are swapped because a comparison of mixed kinds may depend on which side it
    // looks at first; equality must be symmetric.
    EXPECT_EQ(c.right == c.left, c.equal) << c.what;
  }
}

// contains() uses the deep ==, not identity: the dictionary searched for is a new object that
// merely has the same contents.
TEST(Equality, ArrayContainsComparesByValue) {
  Array array = Array::make({Dictionary::make({{"__text", "x"}}), "y"});
  EXPECT_TRUE(array.contains(Dictionary::make({{"__text", "x"}})));
  EXPECT_TRUE(array.contains(std::string("y")));
  EXPECT_FALSE(array.contains(Dictionary::make({{"__text", "z"}})));
}

TEST(DictionaryOrder, KeepsInsertionOrderAndReplacesInPlace) {
  Dictionary dictionary = Dictionary::make();
  for (const char* key : {"zeta", "alpha", "mid", "beta"}) dictionary.set(key, key);
  dictionary.set("alpha", "replaced");
  // Removal gives up the key's place. "mid" stood third, before "beta", and comes back last when
  // set again, whereas "alpha", replaced without removal, keeps its second place.
  dictionary.remove("mid");
  dictionary.set("mid", "again");

  std::vector<std::string> seen;
  for (auto [key, value] : dictionary) seen.push_back(std::string(key) + "=" + value.description());
  EXPECT_EQ(seen,
            (std::vector<std::string>{"zeta=zeta", "alpha=replaced", "beta=beta", "mid=again"}));
  EXPECT_EQ(dictionary.keys(), (std::vector<std::string>{"zeta", "alpha", "beta", "mid"}));
}

TEST(DictionaryWalk, EveryBindingFormWalksTheEntriesInOrder) {
  Dictionary dictionary = Dictionary::make({{"b", 1}, {"a", 2}, {"long key beyond fifteen", 3}});
  std::string walked;
  // auto& binds to the stored entry. The key still arrives as a std::string_view, while value is
  // the stored Value itself and may be assigned during the walk.
  for (auto& [key, value] : dictionary) {
    static_assert(std::is_same_v<decltype(key), std::string_view>);
    static_assert(std::is_same_v<decltype(value), Value>);
    // The text is taken before the assignment below, so walked shows 1, 2 and 3 although the
    // dictionary ends with 10, 20 and 30.
    walked += std::string(key) + value.description() + ";";
    value = Value(value.integer() * 10);  // replaces the stored value in place
  }
  EXPECT_EQ(walked, "b1;a2;long key beyond fifteen3;");
  EXPECT_EQ(dictionary, Dictionary::make({{"b", 10}, {"a", 20}, {"long key beyond fifteen", 30}}));

  walked.clear();
  for (const auto& [key, value] : dictionary) {
    static_assert(std::is_same_v<decltype(value), const Value>);
    walked += std::string(key) + ";";
  }
  EXPECT_EQ(walked, "b;a;long key beyond fifteen;");

  // A copy of an entry owns its key and value: they outlive the dictionary.
  std::vector<KeyValue> copies(dictionary.begin(), dictionary.end());
  // Drops the only handle to the container, so what follows can rest only on the copied entries.
  // The value expected is 30 because the first loop multiplied the stored 3 by ten.
  dictionary = Dictionary();
  auto [key, value] = copies[2];
  EXPECT_EQ(key, "long key beyond fifteen");
  EXPECT_EQ(value, Value(30));
}

TEST(DictionaryWalk, TheIteratorReachesKeyAndValueAndTheKeyReadsAsText) {
  Dictionary dictionary = Dictionary::make({{"a", 1}, {"b", 2}});
  Dictionary::Iterator it = dictionary.begin();
  EXPECT_TRUE(it->key == "a" && "a" == it->key && it->key != "b");
  EXPECT_EQ(it->key, std::string("a"));
  EXPECT_EQ(it->value, Value(1));
  // The key converts to a string_view without a cast, and the += below takes it as text too.
  std::string_view text = it->key;
  std::string joined = "key ";
  joined += it->key;
  EXPECT_EQ(text, "a");
  EXPECT_EQ(joined, "key a");
  EXPECT_TRUE(it->key == dictionary.begin()->key);
  EXPECT_EQ(it->key, Value("a")) << "a key is a string Value too";
  // Moves the iterator on to the second entry, and the next check moves it past the last, so the
  // order of these two lines matters.
  EXPECT_EQ((++it)->key.str(), "b");
  EXPECT_EQ(++it, dictionary.end());
  // The extra parentheses make decltype treat it->key as an expression, so the trait asks whether
  // it->key = Value(...) would compile. Lookup depends on the key, so an entry must not change its
  // key behind the dictionary's back.
  static_assert(!std::is_assignable_v<decltype((it->key)), Value>, "keys cannot change in place");
}

TEST(DictionaryWalk, RangesAlgorithmsWorkOnDictionariesAndArrays) {
#if !defined(__cpp_lib_ranges)
  // Reports the test as skipped, so a library without the feature does not count as a pass.
  GTEST_SKIP() << "this standard library has no complete std::ranges";
#else
  // Contiguous means that the entries lie side by side in memory, and sized that their number is
  // known without walking them. Storage that scattered its entries would fail to build here.
  static_assert(std::ranges::contiguous_range<Dictionary> && std::ranges::sized_range<Dictionary>);
  static_assert(std::ranges::contiguous_range<Array> && std::ranges::sized_range<Array>);
  Dictionary dictionary = Dictionary::make({{"a", 1}, {"b", 2}, {"c", 3}});
  // The dictionary is an lvalue, so find_if returns a usable iterator that can be compared with
  // end(), not the std::ranges::dangling it may give for a temporary.
  auto found = std::ranges::find_if(dictionary, [](const KeyValue& e) { return e.value == 2; });
  ASSERT_NE(found, dictionary.end());
  EXPECT_EQ(found->key, "b");
  EXPECT_EQ(std::ranges::count_if(dictionary, [](auto& e) { return e.value.integer() > 1; }), 2);
  std::vector<std::string> backwards;
  for (const auto& [key, value] : dictionary | std::views::reverse) backwards.emplace_back(key);
  EXPECT_EQ(backwards, (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(std::ranges::distance(Dictionary()), 0);

  Array array = Array::make({"y", "x", "z"});
  EXPECT_NE(std::ranges::find(array, Value("x")), array.end());
  // Sorting through values() has to rearrange the array's own elements, because array itself is
  // compared next. The projection orders them by str(), so Value needs no ordering of its own.
  std::ranges::sort(array.values(), {}, [](const Value& v) { return v.str(); });
  EXPECT_EQ(array, Array::make({"x", "y", "z"}));
  // The view is lazy and refers to array, so str() runs only when the vector below is built and
  // array has to live until then.
  auto texts = array | std::views::transform([](const Value& v) { return v.str(); });
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.end()),
            (std::vector<std::string>{"x", "y", "z"}));
#endif
}

// An absent value cannot be stored: set() with one acts as remove(), so this store leaves no key
// with nothing under it.
TEST(DictionaryOrder, SettingAbsentRemovesTheKey) {
  Dictionary dictionary = Dictionary::make({{"a", 1}, {"b", 2}});
  dictionary.set("a", Value());
  EXPECT_EQ(dictionary.keys(), std::vector<std::string>{"b"});
}

TEST(DictionaryOrder, AddEntriesReplacesSameKeysInPlace) {
  Dictionary dictionary = Dictionary::make({{"a", 1}, {"b", 2}});
  // "a" keeps its first place and takes the value 10, and "c" goes behind "b" although it comes
  // first in the source.
  dictionary.addEntries(Dictionary::make({{"c", 3}, {"a", 10}}));
  EXPECT_EQ(dictionary.keys(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(dictionary["a"].integer(), 10);
  // Source and target are the same container here. Every key already exists, so the walk must end
  // with the same three entries and not feed on what it writes.
  dictionary.addEntries(dictionary);
  EXPECT_EQ(dictionary.count(), 3u);
}

TEST(DictionaryOrder, KeysSnapshotSurvivesChangesDuringTheWalk) {
  Dictionary dictionary = Dictionary::make({{"a", 1}, {"b", 2}, {"c", 3}});
  // keys() returns a vector of copied strings, which the loop keeps alive until it ends. Walking
  // the dictionary directly would not do, since remove() and set() move its entries. After the
  // first step the keys are b, c, aa, after the second c, aa, bb.
  for (const std::string& key : dictionary.keys()) {
    dictionary.remove(key);
    dictionary.set(key + key, 0);
  }
  EXPECT_EQ(dictionary.keys(), (std::vector<std::string>{"aa", "bb", "cc"}));
}

// A dictionary keeps its entries inside its own allocation while they fit, moves them to a
// separate block when they outgrow it, and adds a hash index past 16 entries; lookups,
// replacement and removal must agree on every side of each switch, whatever room it was made with.
TEST(DictionaryScale, LookupAndRemovalAcrossTheStorageThresholds) {
  // Room 0 stands for the plain make(), and the others ask the internal makeDictionary() for a
  // starting capacity. Sizes and rooms of 16 and 17 fall on both sides of the switch to the hash
  // index.
  for (std::size_t room : {std::size_t{0}, std::size_t{4}, std::size_t{16}, std::size_t{17}}) {
    for (int size : {1, 4, 5, 16, 17, 33, 1000, 100000}) {
      SCOPED_TRACE("room " + std::to_string(room) + ", size " + std::to_string(size));
      Dictionary dictionary = room == 0 ? Dictionary::make() : detail::Access::makeDictionary(room);
      for (int i = 0; i < size; ++i) dictionary.set("key" + std::to_string(i), i);
      ASSERT_EQ(dictionary.count(), static_cast<std::size_t>(size));
      // The step checks every key of the small sizes and about a hundred of the large ones: 1000
      // advances by 11 and 100000 by 1001.
      for (int i = 0; i < size; i += 1 + size / 100) {
        ASSERT_EQ(dictionary["key" + std::to_string(i)].integer(), i);
      }
      EXPECT_TRUE(dictionary["missing"].isAbsent());
      dictionary.set("key0", "replaced");
      EXPECT_EQ(dictionary.keys().front(), "key0");
      // Removing every third of the first 300 keys, and the last, shifts the rest down (each
      // removal costs a pass over the entries, so the large ones lose only the first few).
      const int removedBelow = std::min(size, 300);
      for (int i = 0; i < removedBelow; i += 3) dictionary.remove("key" + std::to_string(i));
      // The loop above has already removed this key for sizes 1, 4 and 16, so this also covers
      // removing a key that is not there.
      dictionary.remove("key" + std::to_string(size - 1));
      for (int i = 0; i < size; i += 1 + size / 100) {
        // Works out independently which keys must be gone. For size 5 these are 0, 3 and 4,
        // leaving 1 and 2. Index 0 is removed at every size, so the text "replaced" under key0
        // does not reach the integer check below.
        bool removed = (i < removedBelow && i % 3 == 0) || i == size - 1;
        ASSERT_EQ(dictionary["key" + std::to_string(i)].isAbsent(), removed) << i;
        if (!removed) {
          ASSERT_EQ(dictionary["key" + std::to_string(i)].integer(), i);
        }
      }
      // A new key after many removals must go behind the entries that were shifted down, and be
      // found there.
      dictionary.set("again", 1);
      EXPECT_EQ(dictionary.keys().back(), "again");
      // The copy is made after growth and removals, so its own lookup has to work whatever room
      // and index the source ended with.
      Dictionary copy = dictionary.mutableCopy();
      EXPECT_EQ(copy, dictionary);
      EXPECT_EQ(copy["again"].integer(), 1);
    }
  }
}

TEST(ValueLookup, TakesKeysAndIndexesOfAnyIntegerType) {
  Value tree = Dictionary::make({{"list", Array::make({"first", "second"})}});
  // The literal 0 is also a null pointer constant, so operator[] has to take it as an index and
  // not as a null key.
  EXPECT_EQ(tree["list"][0], Value("first"));
  EXPECT_EQ(tree["list"][1u], Value("second"));
  EXPECT_EQ(tree["list"][std::int64_t{1}], Value("second"));
  // A negative index is out of range. It neither counts from the end nor wraps round to an
  // element.
  EXPECT_TRUE(tree["list"][-1].isAbsent());
  EXPECT_TRUE(tree["list"][2].isAbsent());
  // An index into a dictionary and a key into an array both give absent; neither is converted to
  // the other.
  EXPECT_TRUE(tree[0].isAbsent());
  EXPECT_TRUE(tree["list"]["first"].isAbsent());
}

TEST(ArrayOperations, EditAndJoin) {
  Array array = Array::make({"b"});
  array.insert(0, "a");
  array.push_back(3);
  // An index equal to count() is still valid and appends: with three elements, 3 puts true at the
  // end. With four, 9 is beyond that and the insert is ignored.
  array.insert(3, true);
  array.insert(9, "out of range");
  // An absent value is not added, so join() below sees four pieces and no empty fifth.
  array.push_back(Value());
  EXPECT_EQ(array.join(", "), "a, b, 3, true");
  array.set(1, "B");
  // set() follows the same limits as insert(): 4 is one past the last of four elements and
  // appends, then 9 does nothing.
  array.set(4, "appended");
  array.set(9, "out of range");
  array.remove(0);
  EXPECT_EQ(array.join("|"), "B|3|true|appended");
  array.pop_back();
  EXPECT_EQ(array.back().boolean(), true);
  EXPECT_EQ(Array::make().join(","), "");
  EXPECT_EQ(Array::make({"only"}).join(","), "only");
}

TEST(Description, GivesTheTextOfEveryKind) {
  struct Case {
    Value value;
    const char* text;
  };
  // A string alone is given bare, but inside a container it is quoted and its quotes are escaped.
  // Doubles get the digits they need and no more, so 2.0 reads like the integer 2, while -0.0
  // keeps its sign. The smallest integer is written as a subtraction because its positive
  // counterpart does not fit in a long long.
  const Case cases[] = {
      {"text itself", "text itself"},
      {"", ""},
      {42, "42"},
      {-9223372036854775807LL - 1, "-9223372036854775808"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e300, "1e+300"},
      {2.0, "2"},
      {-0.0, "-0"},
      {true, "true"},
      {false, "false"},
      {Array::make({"a", 1}), "[\"a\", 1]"},
      {Dictionary::make({{"k", Array::make()}, {"q", "say \"hi\""}}),
       "{\"k\": [], \"q\": \"say \\\"hi\\\"\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.description(), c.text);
}

TEST(Description, DoublesReadBackToTheSameDouble) {
  for (double d : {0.1, 1.0 / 7.0, 123456.789e-300, std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::denorm_min()}) {
    std::string text = Value(d).description();
    // Reads the text with the C library and not with toNumber(), so a mistake in writing cannot be
    // hidden by a matching one in reading.
    double back = std::strtod(text.c_str(), nullptr);
    EXPECT_EQ(back, d) << text;
  }
}

TEST(Description, AContainerInsideItselfIsWrittenOnce) {
  Dictionary loop = Dictionary::make({{"a", 1}});
  // The dictionary now reaches itself, and plain recursion would never end. Where the description
  // meets a container it is still writing, it puts three dots without quotes.
  loop.set("self", loop);
  EXPECT_EQ(Value(loop).description(), "{\"a\": 1, \"self\": ...}");
  loop.remove("self");  // breaks the cycle so the dictionary is freed
}

TEST(Strings, InlineAndStoredStringsBehaveAlike) {
  // The lengths run from strings that fit inside the 16-byte Value to ones that cannot, with 14,
  // 15 and 16 stepping across the edge.
  for (std::size_t length : {0, 1, 14, 15, 16, 100}) {
    std::string text(length, 'q');
    Value value(text);
    EXPECT_TRUE(value.isString());
    EXPECT_EQ(value.string(), text);
    Value copy = value;
    EXPECT_EQ(copy, value);
    EXPECT_EQ(copy.string(), text);
    EXPECT_EQ(value.str(), text);
    // A copied short string may have no shared block to compare, yet it must count as the same
    // object just as a long one does.
    EXPECT_TRUE(copy.isSameObject(value));
  }
  EXPECT_EQ(Value(7).str(), "") << "str() is the text of a string only, like string()";
  // The explicit length carries the zero byte; built from a plain C string, the text would stop
  // after "a".
  EXPECT_EQ(Value(std::string_view("a\0b", 3)).str().size(), 3u);
  // A null character pointer makes a string Value, not an absent one.
  EXPECT_TRUE(Value(static_cast<const char*>(nullptr)).isString());
}

// Each row: a value, then what toInteger, toNumber and toBoolean give, nullopt where they must
// give the fallback (asked with two different fallbacks, so a result that merely equals one
// cannot pass).
TEST(Conversions, ReadNumbersAndFlagsFromWholeTextsAndFallBackOtherwise) {
  struct Case {
    Value value;
    std::optional<std::int64_t> integer;
    std::optional<double> number;
    std::optional<bool> flag;
  };
  const double huge = 1e30;
  // The whole text must be a number, apart from white space around it: "12abc" and "1e" give
  // nothing. "10.0" and "1e3" have whole values and give integers, "1.5" only a number.
  // 9223372036854775807 is the last integer, one more gives only a double, and 1e400 is too large
  // even for that. Flags accept just 1, 0, true and false in exactly this spelling, so "+1" and
  // "True" fall back. Booleans give no number.
  const Case cases[] = {
      {"42", 42, 42.0, {}},
      {"  -17\t\n", -17, -17.0, {}},
      {"\u00A012\u2003", 12, 12.0, {}},  // no-break space, em space
      {"+1", 1, 1.0, {}},
      {"1", 1, 1.0, true},
      {"0", 0, 0.0, false},
      {"-0", 0, -0.0, {}},
      {"1e3", 1000, 1000.0, {}},
      {"2.5E-1", {}, 0.25, {}},
      {"10.0", 10, 10.0, {}},
      {"1.5", {}, 1.5, {}},
      {".5", {}, 0.5, {}},
      {"1e30", {}, huge, {}},
      {"9223372036854775807", INT64_MAX, 9223372036854775807.0, {}},
      {"-9223372036854775808", INT64_MIN, -9223372036854775808.0, {}},
      {"9223372036854775808", {}, 9223372036854775808.0, {}},  // one past the integers
      {"1e400", {}, {}, {}},
      {"0x10", {}, {}, {}},
      {"nan", {}, {}, {}},
      {"-inf", {}, {}, {}},
      {"infinity", {}, {}, {}},
      {"", {}, {}, {}},
      {"   ", {}, {}, {}},
      {"+", {}, {}, {}},
      {"-", {}, {}, {}},
      {"+-1", {}, {}, {}},
      {"--1", {}, {}, {}},
      {"1 2", {}, {}, {}},
      {"12abc", {}, {}, {}},
      {"1e", {}, {}, {}},
      {"true", {}, {}, true},
      {" false ", {}, {}, false},
      {"True", {}, {}, {}},
      {"yes", {}, {}, {}},
      {7, 7, 7.0, {}},
      {1, 1, 1.0, true},
      {0, 0, 0.0, false},
      {2.0, 2, 2.0, {}},
      {2.5, {}, 2.5, {}},
      {true, {}, {}, true},
      {false, {}, {}, false},
      {Value(), {}, {}, {}},
      {Dictionary::make({{"__text", "5"}}), {}, {}, {}},
      {Array::make({"5"}), {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value " + c.value.description());
    for (std::int64_t fallback : {-3, 99}) {
      EXPECT_EQ(c.value.toInteger(fallback), c.integer.value_or(fallback));
    }
    for (double fallback : {-3.5, 99.5}) {
      EXPECT_EQ(c.value.toNumber(fallback), c.number.value_or(fallback));
    }
    for (bool fallback : {false, true}) {
      EXPECT_EQ(c.value.toBoolean(fallback), c.flag.value_or(fallback));
    }
  }
  // -0.0 == 0.0 holds, so the "-0" row above would pass with the sign lost; signbit sees it.
  EXPECT_TRUE(std::signbit(Value("-0").toNumber()));
  EXPECT_EQ(Value("x").toInteger(), 0) << "the fallbacks default to 0, 0.0 and false";
  EXPECT_EQ(Value("x").toNumber(), 0.0);
  EXPECT_FALSE(Value("x").toBoolean());
}

TEST(Conversions, StringOrGivesTheTextOfAStringAndTheFallbackForAnythingElse) {
  const std::string longText(40, 'x');
  EXPECT_EQ(Value("8").stringOr("4"), "8");
  EXPECT_EQ(Value("").stringOr("4"), "") << "an empty string is a string";
  EXPECT_EQ(Value(longText).stringOr("4"), longText);
  EXPECT_EQ(Value().stringOr("4"), "4");
  // The integer is not turned into text, and in the next check the "__text" inside a dictionary is
  // not looked up: only a string counts.
  EXPECT_EQ(Value(8).stringOr("4"), "4");
  EXPECT_EQ(Value(Dictionary::make({{"__text", "8"}})).stringOr("4"), "4");
  Dictionary config = Dictionary::make({{"pool", "8"}});
  EXPECT_EQ(config.stringValueForKeyPath("pool").stringOr("4"), "8");
  // A path that leads nowhere gives an absent result, which is what lets the fallback through.
  EXPECT_EQ(config.stringValueForKeyPath("timeout").stringOr("30"), "30");
}

TEST(SmallForms, ACharIsAOneCharacterStringAndEveryHandlePrintsItsDescription) {
  Value letter('x');
  EXPECT_EQ(letter, Value("x"));
  // One zero character is a string of length one. The expected text is built by count, since the
  // literal "\0" would be read as empty.
  EXPECT_EQ(Value('\0').str(), std::string(1, '\0'));
  Dictionary d = Dictionary::make({{"k", 'y'}});
  EXPECT_EQ(d["k"], Value("y"));
  // signed char is a type of its own in C++, distinct from char, so small integers of that type
  // are not mistaken for letters.
  EXPECT_TRUE(Value(static_cast<signed char>(65)).isInteger()) << "signed char is a small integer";

  std::ostringstream out;
  Array array = Array::make({"a", 1, true});
  out << Value("text") << '|' << Value(2.5) << '|' << Value() << '|' << array << '|'
      << Dictionary::make({{"k", array}}) << '|' << Dictionary() << '|' << d.begin()->key;
  // Each absent handle prints nothing, which leaves the two "||". Strings are quoted only inside
  // containers, and a key prints as plain text.
  EXPECT_EQ(out.str(), R"(text|2.5||["a", 1, true]|{"k": ["a", 1, true]}||k)");
}

TEST(Trimming, RemovesExactlyWhiteSpaceAndLineBreaks) {
  // Unicode category Z, U+0009 to U+000D and U+0085.
  const char* trimmed[] = {"\t",           "\n",           "\v",
                           "\f",           "\r",           " ",
                           "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                           "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                           "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                           "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                           "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
                           "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                           "\xE3\x80\x80"};
  for (const char* space : trimmed) {
    // The space stands at both ends and between the letters. Only the ends may go; the one in the
    // middle has to stay.
    std::string text = std::string(space) + "x" + space + "y" + space;
    EXPECT_EQ(trimWhiteSpace(text), std::string("x") + space + "y") << space;
  }
  // Not in the set: zero-width space, zero-width no-break space, U+180E, U+001F, U+0084,
  // a lone continuation byte, an overlong encoding of a space, a truncated sequence.
  const char* kept[] = {"\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE1\xA0\x8E", "\x1F",
                        "\xC2\x84",     "\x80",         "\xC0\xA0",     "\xE2\x80"};
  for (const char* other : kept) {
    // Trimming has to match whole UTF-8 sequences: a lone "\x80" also ends the space
    // "\xE2\x80\x80", and "\xE2\x80" begins it, yet neither may be removed on its own.
    std::string text = std::string(other) + "x" + other;
    EXPECT_EQ(trimWhiteSpace(text), text) << other;
  }
  EXPECT_EQ(trimWhiteSpace(" \t\r\n "), "");
  EXPECT_EQ(trimWhiteSpace(""), "");
}

// Deep trees must not overflow the stack in destruction, comparison or description.
TEST(DeepTrees, AMillionLevelsAreBuiltComparedDescribedAndDestroyed) {
  constexpr int kDepth = 1'000'000;
  // Builds the chain with a loop, so construction uses no deep stack either. top keeps the first
  // level alive, and each level keeps the next, while current only marks the end.
  auto chain = [] {
    Dictionary top = Dictionary::make();
    Dictionary current = top;
    for (int i = 0; i < kDepth; ++i) {
      Dictionary next = Dictionary::make();
      current.set("child", next);
      current = next;
    }
    current.set("leaf", "end");
    return top;
  };
  Dictionary first = chain();
  // A second chain of separate containers, so that == has to go down all million levels and cannot
  // stop at a shared one.
  Dictionary second = chain();
  EXPECT_EQ(first, second);
  second.set("extra", 1);
  EXPECT_FALSE(first == second);
  // Each level adds the 11 characters of {"child": } around the next, and the innermost the 15 of
  // {"leaf": "end"}, 11000015 in all.
  EXPECT_EQ(Value(first).description().size(), kDepth * std::string("{\"child\": }").size() +
                                                   std::string("{\"leaf\": \"end\"}").size());
  // The arrays are not compared. Their check is the end of the test, where nested lets go of the
  // outermost level and the whole chain is destroyed.
  Array nested = Array::make();
  Array current = nested;
  for (int i = 0; i < kDepth; ++i) {
    Array next = Array::make();
    current.push_back(next);
    current = next;
  }
}

// What a freed value leaves is made into later values, of other kinds and sizes too: strings
// across the sizes that are kept, nodes whose entries live inside them or apart, and arrays.
// Every value must still hold exactly what it was made with.
TEST(FreedMemory, IsReusedWithoutOneValueTouchingAnother) {
  // Holds enough to build the same value again, so the expected contents are not kept in the
  // memory under test. Kind 0 is a string, 1 a dictionary and 2 an array.
  struct Recipe {
    int kind;
    int size;
    char fill;
  };
  auto make = [](const Recipe& recipe) -> Value {
    // With sizes from 0 to 159 the strings run from empty to 1113 characters.
    if (recipe.kind == 0) return Value(std::string(recipe.size * 7, recipe.fill));
    if (recipe.kind == 1) {
      Dictionary node = Dictionary::make();
      for (int i = 0; i < recipe.size; ++i) {
        node.set("key" + std::to_string(i), std::string(i * 3, recipe.fill));
      }
      return Value(node);
    }
    Array array = Array::make();
    // Elements start at 20 characters, more than a 16-byte Value can hold, so each needs memory of
    // its own.
    for (int i = 0; i < recipe.size; ++i) array.push_back(std::string(20 + i, recipe.fill));
    return Value(array);
  };
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::minstd_rand random(7);
  std::vector<Recipe> recipes;
  std::vector<Value> values;
  for (int step = 0; step < 20000; ++step) {
    // About two steps in five destroy a value and the rest make one, so freed memory keeps coming
    // up for reuse while the set of live values still grows.
    if (!values.empty() && random() % 5 < 2) {
      std::size_t victim = random() % values.size();
      // Swapping with the last element makes removal cheap. recipes gets the same swap, since
      // values[i] must stay paired with recipes[i].
      std::swap(values[victim], values.back());
      std::swap(recipes[victim], recipes.back());
      values.pop_back();
      recipes.pop_back();
      continue;
    }
    // A braced list is evaluated left to right, so the two draws come in a fixed order.
    Recipe recipe{static_cast<int>(random() % 3), static_cast<int>(random() % 160),
                  static_cast<char>('a' + step % 26)};
    recipes.push_back(recipe);
    values.push_back(make(recipe));
  }
  ASSERT_FALSE(values.empty());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Compares with a value built afresh from the recipe, so damage done at any earlier step to a
    // value still alive shows here.
    ASSERT_EQ(values[i], make(recipes[i])) << "value " << i;
  }
}

// A thread keeps what the trees it frees leave, and gives it all back when it ends, also what a
// tree freed later in its ending leaves (one of its thread_local objects). The leak checker of
// the sanitizer build sees anything kept past the thread's end.
TEST(FreedMemory, IsGivenBackWhenTheThreadEnds) {
  auto tree = [] {
    Dictionary root = Dictionary::make();
    for (int i = 0; i < 2000; ++i) {
      Dictionary child = Dictionary::make();
      child.set("name", "a text longer than a short string " + std::to_string(i));
      root.set("child" + std::to_string(i), child);
    }
    return root;
  };
  // Built on this thread and released on the other, so the freeing thread receives memory that it
  // did not allocate.
  Dictionary fromHere = tree();
  // Both captures are references to locals of the test. The immediate join() keeps them valid and
  // means that the two threads do not use the tree at the same time.
  std::thread([&fromHere, &tree] {
    // Made before anything is kept, so destroyed after the kept memory was given back.
    thread_local Dictionary freedWhileEnding;
    freedWhileEnding = tree();
    Dictionary made = tree();
    // Releases a whole tree while the thread is still running, so there is something to give back
    // when it ends.
    made = Dictionary();
    fromHere = Dictionary();
  }).join();
  EXPECT_FALSE(fromHere);
}

}  // namespace
