#include <gtest/gtest.h>

#include <orvane/reader.hpp>
#include <orvane/value.hpp>
#include <string>

using namespace orvane;

namespace {

Array list(std::initializer_list<Value> values) { return Array::make(values); }
Value node(std::initializer_list<std::pair<std::string_view, Value>> entries) {
  return Dictionary::make(entries);
}

// A feed as the reader gives it with the default settings: repeated elements in arrays,
// text-only elements collapsed to their text.
Dictionary feed() {
  return Dictionary::make(
      {{"__name", "rss"},
       {"_version", "2.0"},
       {"channel", node({{"title", "News"},
                         {"item", list({node({{"title", "one"}, {"link", "l1"}}),
                                        node({{"title", "two"}, {"tag", list({"a", "b"})}}),
                                        node({{"link", "l3"}}), "a bare text item"})},
                         {"image", node({{"_src", "i.png"}, {"__text", list({"cap", "tion"})}})},
                         {"empty", list({})},
                         {"count", 3}})}});
}

TEST(ValueForKeyPath, WalksDictionariesAndGathersThroughArrays) {
  Dictionary tree = feed();
  struct Case {
    const char* path;
    Value expected;  // absent for none
  };
  const Case cases[] = {
      {"channel.title", "News"},
      {"_version", "2.0"},
      {"channel.count", 3},
      {"channel.image._src", "i.png"},
      {"channel.item.title", list({"one", "two"})},
      {"channel.item.link", list({"l1", "l3"})},
      {"channel.item.tag", list({list({"a", "b"})})},
      {"channel.item.missing", list({})},
      {"channel.item.title.deeper", list({})},
      {"channel.empty.x", list({})},
      {"channel.missing", Value()},
      {"missing.title", Value()},
      {"channel.title.more", Value()},  // a string mid-path
      {"channel.count.more", Value()},  // another value mid-path
      {"", Value()},
      {".", Value()},
      {"channel.", Value()},
      {".channel", Value()},
      {"channel..title", Value()},
  };
  for (const Case& c : cases) EXPECT_EQ(tree.valueForKeyPath(c.path), c.expected) << c.path;
  EXPECT_TRUE(Dictionary().valueForKeyPath("a").isAbsent());
  // A path ending on an array gives the stored array itself, not a copy.
  EXPECT_TRUE(
      tree.valueForKeyPath("channel.item").isSameObject(tree["channel"].dictionary()["item"]));
}

TEST(ValueForKeyPath, GathersThroughNestedArrays) {
  Dictionary tree = Dictionary::make(
      {{"rows", list({list({node({{"v", 1}}), node({{"v", 2}})}), node({{"v", 3}}), list({})})}});
  EXPECT_EQ(tree.valueForKeyPath("rows.v"), list({list({1, 2}), 3, list({})}));
}

TEST(ValueForKeyPath, SkipsAnArrayMetInsideItself) {
  Array loop = list({node({{"v", 1}})});
  loop.push_back(loop);
  Dictionary tree = Dictionary::make({{"loop", loop}});
  EXPECT_EQ(tree.valueForKeyPath("loop.v"), list({1}));
  loop.pop_back();  // counted storage never frees a loop left in place
}

TEST(ValueForKeyPath, NeedsNoCallStackForDeepArraysOrLongPaths) {
  constexpr std::size_t kLevels = 1000000;
  Array outer = Array::make();
  Array inner = outer;
  for (std::size_t i = 0; i < kLevels; ++i) {
    Array next = Array::make();
    inner.push_back(next);
    inner = next;
  }
  inner.push_back(node({{"v", "deep"}}));
  Dictionary tree = Dictionary::make({{"a", outer}});
  Value found = tree.valueForKeyPath("a.v");
  for (std::size_t i = 0; i < kLevels && found.isArray(); ++i) found = found[std::size_t{0}];
  EXPECT_EQ(found, list({"deep"}));

  Dictionary top = Dictionary::make();
  Dictionary current = top;
  std::string path;
  for (std::size_t i = 0; i < 100000; ++i) {
    Dictionary next = Dictionary::make();
    current.set("k", next);
    current = next;
    path += i == 0 ? "k" : ".k";
  }
  current.set("v", "end");
  EXPECT_EQ(top.valueForKeyPath(path + ".v"), Value("end"));
}

TEST(KeyPathAccessors, ReshapeTheValueFound) {
  Dictionary tree = feed();
  Dictionary titleOnly = Dictionary::make({{"__text", "News"}});
  struct Case {
    const char* path;
    Value asArray;
    Value asString;
    Value asDictionary;
  };
  const Case cases[] = {
      // A single occurrence: a one-element array, so callers see one shape either way.
      {"channel.title", list({"News"}), "News", titleOnly},
      // A repeated element: every occurrence, or the first.
      {"channel.item.title", list({"one", "two"}), "one", node({{"__text", "one"}})},
      // A node: its text, or absent when it has none.
      {"channel.image", list({tree.valueForKeyPath("channel.image")}), "cap\ntion",
       tree.valueForKeyPath("channel.image")},
      {"channel", list({tree["channel"]}), Value(), tree["channel"]},
      // The first of several nodes.
      {"channel.item", tree.valueForKeyPath("channel.item"), Value(),
       node({{"title", "one"}, {"link", "l1"}})},
      // An empty array.
      {"channel.empty", list({}), Value(), Value()},
      // Another value.
      {"channel.count", list({3}), 3, 3},
      // Missing.
      {"channel.nothing", Value(), Value(), Value()},
      {"", Value(), Value(), Value()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Value(tree.arrayValueForKeyPath(c.path)), c.asArray) << c.path;
    EXPECT_EQ(tree.stringValueForKeyPath(c.path), c.asString) << c.path;
    EXPECT_EQ(tree.dictionaryValueForKeyPath(c.path), c.asDictionary) << c.path;
  }
  // The text of a collapsed element comes back through the node the accessor makes.
  EXPECT_EQ(tree.dictionaryValueForKeyPath("channel.title").dictionary().innerText(),
            Value("News"));
  // An array found is handed back as it is.
  EXPECT_TRUE(Value(tree.arrayValueForKeyPath("channel.item"))
                  .isSameObject(tree.valueForKeyPath("channel.item")));
}

TEST(KeyPathAccessors, GiveTheSameShapeWhateverTheReaderSettings) {
  const char* const document =
      "<rss><channel><title>News</title>"
      "<item><title>one</title><enclosure url=\"u1\"/></item>"
      "<item><title>two</title></item></channel></rss>";
  XMLURLParser nodes;
  nodes.setCollapseTextNodes(false);
  for (XMLURLParser* reader : {&XMLURLParser::sharedInstance(), &nodes}) {
    Dictionary tree = reader->dictionaryWithString(document);
    EXPECT_EQ(tree.stringValueForKeyPath("channel.title"), Value("News"));
    EXPECT_EQ(tree.arrayValueForKeyPath("channel.item").count(), 2u);
    EXPECT_EQ(tree.stringValueForKeyPath("channel.item.title"), Value("one"));
    Array titles = tree.arrayValueForKeyPath("channel.item.title");
    ASSERT_EQ(titles.count(), 2u);
    EXPECT_EQ(Value(titles[1]).dictionary() ? titles[1].dictionary().innerText() : titles[1],
              Value("two"));
    EXPECT_EQ(tree.dictionaryValueForKeyPath("channel.title").dictionary().innerText(),
              Value("News"));
    EXPECT_EQ(tree.stringValueForKeyPath("channel.item.enclosure._url"), Value("u1"));
  }
  // Every array on the way keeps its level in the result: with alwaysUseArrays the channel too
  // is an array, and so is each title.
  XMLURLParser arrays;
  arrays.setAlwaysUseArrays(true);
  Dictionary tree = arrays.dictionaryWithString(document);
  EXPECT_EQ(tree.valueForKeyPath("channel.title"), Value(Array::make({Array::make({"News"})})));
  EXPECT_EQ(tree.arrayValueForKeyPath("channel").count(), 1u);
}

TEST(KeyPathAccessors, GiveAbsentOnAbsent) {
  Dictionary absent;
  EXPECT_TRUE(absent.arrayValueForKeyPath("a").isAbsent());
  EXPECT_TRUE(absent.stringValueForKeyPath("a").isAbsent());
  EXPECT_TRUE(absent.dictionaryValueForKeyPath("a").isAbsent());
}

// Each case stores a value into a fresh tree and compares the whole tree afterwards, so a store
// that lands in the wrong place, or changes anything when it gives up, shows.
TEST(SetValueForKeyPath, StoresMakingMissingNodesAndGivesUpOnValuesThatHoldNoKeys) {
  auto start = [] {
    return Dictionary::make({{"db", node({{"pool", "8"}, {"host", "a"}})},
                             {"title", "text"},
                             {"items", list({node({{"id", "1"}}), node({{"id", "2"}})})},
                             {"texts", list({"x", "y"})},
                             {"empty", list({})},
                             {"count", 3}});
  };
  struct Case {
    const char* path;
    Value value;
    bool stored;
    const char* changed;  // the key whose value the store changes, and its new value below
    Value after;
  };
  const Value five = "5";
  const Case cases[] = {
      {"db.pool", "32", true, "db", node({{"pool", "32"}, {"host", "a"}})},
      {"db.timeout", "30", true, "db", node({{"pool", "8"}, {"host", "a"}, {"timeout", "30"}})},
      {"new.deep.key", five, true, "new", node({{"deep", node({{"key", five}})}})},
      {"title", node({{"__text", "t"}}), true, "title", node({{"__text", "t"}})},
      {"items.id", "9", true, "items", list({node({{"id", "1"}}), node({{"id", "9"}})})},
      {"items.extra.k", five, true, "items",
       list({node({{"id", "1"}}), node({{"id", "2"}, {"extra", node({{"k", five}})}})})},
      {"empty.k", five, true, "empty", list({node({{"k", five}})})},
      {"db.__attributes", node({{"id", "7"}}), true, "db",
       node({{"pool", "8"}, {"host", "a"}, {"__attributes", node({{"id", "7"}})}})},
      {"db._id", "7", true, "db", node({{"pool", "8"}, {"host", "a"}, {"_id", "7"}})},
      {"db.__text", "t", true, "db", node({{"pool", "8"}, {"host", "a"}, {"__text", "t"}})},
      {"db.pool", Value(), true, "db", node({{"host", "a"}})},
      {"missing.key", Value(), true, nullptr, Value()},  // removing makes nothing on the way
      {"title.more", five, false, nullptr, Value()},
      {"count.more", five, false, nullptr, Value()},
      {"texts.more", five, false, nullptr, Value()},  // an array of strings: its last is a string
      {"", five, false, nullptr, Value()},
      {"db..pool", five, false, nullptr, Value()},
      {"db.", five, false, nullptr, Value()},
  };
  for (const Case& c : cases) {
    Dictionary tree = start();
    EXPECT_EQ(tree.setValueForKeyPath(c.path, c.value), c.stored) << c.path;
    Dictionary expected = start();
    if (c.changed) expected.set(c.changed, c.after);
    EXPECT_EQ(tree, expected) << c.path;
  }
  Dictionary absent;
  EXPECT_FALSE(absent.setValueForKeyPath("a", five));
}

TEST(SetValueForKeyPath, StoresThroughSharedNodesAndStopsAtAnArrayInsideItself) {
  Dictionary config = dictionaryWithXMLString("<cfg><db><pool>8</pool></db></cfg>");
  Dictionary db = config["db"].dictionary();
  ASSERT_TRUE(config.setValueForKeyPath("db.pool", "32"));
  EXPECT_EQ(db["pool"], Value("32")) << "the store changes the tree's own node";
  EXPECT_EQ(config.valueForKeyPath("db.pool"), Value("32"));

  Array loop = Array::make();
  loop.push_back(loop);
  Dictionary tree = Dictionary::make({{"a", loop}});
  EXPECT_FALSE(tree.setValueForKeyPath("a.b", "x"));
  loop.pop_back();  // break the cycle so the array can be freed
}

}  // namespace
