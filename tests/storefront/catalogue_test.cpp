/*
 * Exercises storefront::update_item_info, which turns an item's file into a table, an answer table
 * and a JSON text and keeps them in a Catalogue under the item's id. The digest of the file's
 * bytes decides whether decoding is needed: if it equals the stored one, the cached text is
 * returned. Decoding, normalising and writing JSON follow one another, and each may fail. The
 * failure tests therefore compare snapshots of the caches to pin down what has been stored by the
 * time of each failure.
 */
#include "storefront/catalogue.hpp"

#include "store/store.hpp"
#include "support/test_store.hpp"
#include "text/digest.hpp"
#include "text/json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using storefront::Catalogue;
using storefront::ItemInfo;
using text::Value;

constexpr const char* phone_item =
    "\"名称\" = \"手机\"\n"
    "\"库存\" = 10\n"
    "\"价格\" = 20\n"
    "[\"自动回复\"]\n"
    "\"发货\" = \"48小时内发货\"\n"
    "\"退货\" = \"七天无理由退货\"\n";
// What phone_item becomes once normalised: the price 20 turns into the text "20.0", the answers
// shrink to a list of their keywords, and id, which the file lacks, is added at the end.
constexpr const char* phone_json =
    R"({"名称": "手机", "库存": 10, "价格": "20.0", "自动回复": ["发货", "退货"], "id": "a1"})";

// GoogleTest makes a new fixture object for each test, so files and caches do not carry over from
// one test to the next.
class CatalogueTest : public ::testing::Test {
protected:
    // Must be the folder that project_.write_item writes to, or the update would find no item.
    CatalogueTest() { store_.items_dir = project_.store_dir() / u8"商品列表"; }

    void write_item(const std::string& id, const std::string& bytes) { project_.write_item(id, bytes); }

    // Runs the update with the flag that asks for the JSON text and returns a copy, so later
    // changes to the cache do not alter it. std::get throws if the result holds the table instead.
    std::string json(const std::string& id) {
        const ItemInfo info = storefront::update_item_info(store_, catalogue_, id, true);
        return std::get<std::reference_wrapper<const std::string>>(info).get();
    }

    // Snapshot of the four caches' entries for one item, to compare before and after a failure.
    struct Entries {
        std::string hash, json;
        // An empty hash or json stands for a missing entry, but a table or an answer list may
        // really be empty, hence the flags.
        bool has_info = false, has_answers = false;
        text::Table info;
        std::vector<std::pair<Value, Value>> answers;
        bool operator==(const Entries&) const = default;
    };
    Entries entries(const std::string& id) const {
        Entries e;
        // Looking up with find() means that a snapshot neither adds an entry nor throws for an id
        // that has none.
        if (auto it = catalogue_.item_hashs.find(id); it != catalogue_.item_hashs.end()) e.hash = it->second;
        if (auto it = catalogue_.item_jsons.find(id); it != catalogue_.item_jsons.end()) e.json = it->second;
        if (auto it = catalogue_.item_infos.find(id); it != catalogue_.item_infos.end()) {
            e.has_info = true;
            e.info = it->second;
        }
        if (auto it = catalogue_.auto_answers.find(id); it != catalogue_.auto_answers.end()) {
            e.has_answers = true;
            e.answers = it->second.entries();
        }
        return e;
    }

    test::TestProject project_;
    store::Store store_;
    Catalogue catalogue_;
};

TEST_F(CatalogueTest, WorkedExampleFillsAllFourCaches) {
    write_item("a1", phone_item);
    EXPECT_EQ(json("a1"), phone_json);
    EXPECT_EQ(catalogue_.item_hashs.at("a1"), text::md5_hex(phone_item));
    const auto& answers = catalogue_.auto_answers.at("a1").entries();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], std::make_pair(Value("发货"), Value("48小时内发货")));
    EXPECT_EQ(answers[1], std::make_pair(Value("退货"), Value("七天无理由退货")));

    // Without the flag the result refers to the table. Comparing addresses shows that it is the
    // cached table itself and not a copy.
    const ItemInfo table = storefront::update_item_info(store_, catalogue_, "a1");
    EXPECT_EQ(&std::get<std::reference_wrapper<text::Table>>(table).get(), &catalogue_.item_infos.at("a1"));
}

TEST_F(CatalogueTest, UnchangedFileIsNotDecodedAgain) {
    write_item("a1", phone_item);
    json("a1");
    // Plants a text that decoding could not produce, so getting it back proves that the cache was
    // used.
    catalogue_.item_jsons.at("a1") = "cached";
    EXPECT_EQ(json("a1"), "cached");
}

TEST_F(CatalogueTest, ChangedBytesAreDecodedAgain) {
    write_item("a1", phone_item);
    json("a1");
    catalogue_.item_jsons.at("a1") = "stale";
    // Only the line endings change: the content and its JSON stay the same, but the bytes and so
    // the digest differ. The planted text must therefore be replaced.
    std::string crlf;
    for (char c : std::string(phone_item)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    write_item("a1", crlf);
    EXPECT_EQ(json("a1"), phone_json);
    EXPECT_EQ(catalogue_.item_hashs.at("a1"), text::md5_hex(crlf));
}

TEST_F(CatalogueTest, KeyOrderAndNormalisedValues) {
    struct Case {
        const char* toml;
        const char* json;
    };
    // Keys keep the order of the file. A missing id is appended, then a missing 自动回复; an id in the
    // file keeps its place, but its value 5 gives way to the item's own id. A stock of 3.99 is cut
    // to 3, and false or an empty text as answers gives an empty list. Keywords 1 and true are
    // one, listed in the form that came first, so three pairs give [1, 2.5].
    const Case cases[] = {
        {"\"库存\" = 1\n\"价格\" = 2\n", R"({"库存": 1, "价格": "2.0", "id": "x", "自动回复": []})"},
        {"id = 5\n\"库存\" = 1\n\"价格\" = 2\n", R"({"id": "x", "库存": 1, "价格": "2.0", "自动回复": []})"},
        {"\"自动回复\" = false\n\"库存\" = \" 12 \"\n\"价格\" = \" 19.90 \"\n",
         R"({"自动回复": [], "库存": 12, "价格": "19.9", "id": "x"})"},
        {"\"库存\" = 3.99\n\"价格\" = true\n\"自动回复\" = \"\"\n", R"({"库存": 3, "价格": "1.0", "自动回复": [], "id": "x"})"},
        {"\"库存\" = true\n\"价格\" = inf\n", R"({"库存": 1, "价格": "inf", "id": "x", "自动回复": []})"},
        {"\"库存\" = 123456789012345678901234567890\n\"价格\" = 1e16\nw = nan\n",
         R"({"库存": 123456789012345678901234567890, "价格": "1e+16", "w": NaN, "id": "x", "自动回复": []})"},
        {"\"库存\" = 0\n\"价格\" = 0.00001\n\"自动回复\" = [[\"发货\", \"A\"], [\"发货\", \"B\"], [\"退货\", \"C\"]]\n",
         R"({"库存": 0, "价格": "1e-05", "自动回复": ["发货", "退货"], "id": "x"})"},
        {"\"库存\" = 0\n\"价格\" = 0\n\"自动回复\" = [[1, \"a\"], [true, \"b\"], [2.5, \"c\"]]\n",
         R"({"库存": 0, "价格": "0.0", "自动回复": [1, 2.5], "id": "x"})"},
        {"\"库存\" = 1\r\n\"价格\" = 2\r\ns = \"\"\"a\r\nb\"\"\"\r\n",
         R"({"库存": 1, "价格": "2.0", "s": "a\nb", "id": "x", "自动回复": []})"},
    };
    // All cases use one id, so each also shows that new bytes replace what the case before left in
    // the caches.
    for (const auto& c : cases) {
        write_item("x", c.toml);
        EXPECT_EQ(json("x"), c.json) << c.toml;
    }
}

// A failure leaves exactly the writes made before it, and never the digest, so the next call
// decodes again.
TEST_F(CatalogueTest, FailureBeforeDecodingLeavesTheCachesUnchanged) {
    write_item("a1", phone_item);
    json("a1");
    const Entries before = entries("a1");
    // None of these gets through decoding, so not even the cached table is replaced.
    const std::string broken[] = {
        "\"库存\" = 1\n\"价格\" = \"\xFF\"\n",           // not UTF-8
        "\xEF\xBB\xBF\"库存\" = 1\n\"价格\" = 2\n",      // byte-order mark
        "\"库存\" = 1\n\"价格\" = \n",                   // syntax error
        "库存 = 1\n\"价格\" = 2\n",                      // bare Chinese key
        "\"库存\" = 1\r\"价格\" = 2\n",                  // lone CR
    };
    for (const auto& bytes : broken) {
        write_item("a1", bytes);
        EXPECT_ANY_THROW(json("a1"));
        EXPECT_TRUE(entries("a1") == before);
    }
    // For an id that was not loaded before, unchanged means no entry at all: even an empty table
    // would set a flag in the snapshot.
    EXPECT_ANY_THROW(json("nosuch"));
    EXPECT_TRUE(entries("nosuch") == Entries{});
}

TEST_F(CatalogueTest, FailureWhileNormalisingKeepsOnlyTheNewTable) {
    write_item("a1", phone_item);
    json("a1");
    const Entries before = entries("a1");

    struct Case {
        const char* toml;
        const char* table_json;  // what item_infos then holds, as JSON
    };
    // The table is stored first, with its id set, and is then normalised in place: stock, price,
    // answers. Each expected JSON shows how far that got. A stock of "7" without a price has
    // already become the number 7, a bad stock leaves the price at 2, and bad answers are met only
    // after the price 1 has become "1.0".
    const Case cases[] = {
        {"\"价格\" = 2\n", R"({"价格": 2, "id": "a1"})"},                                  // no stock
        {"\"库存\" = \"3.5\"\n\"价格\" = 2\n", R"({"库存": "3.5", "价格": 2, "id": "a1"})"},  // bad stock
        {"\"库存\" = nan\n\"价格\" = 2\n", R"({"库存": NaN, "价格": 2, "id": "a1"})"},
        {"\"库存\" = \"7\"\n", R"({"库存": 7, "id": "a1"})"},                                // no price
        {"\"库存\" = 7\n\"价格\" = \"19.9元\"\n", R"({"库存": 7, "价格": "19.9元", "id": "a1"})"},
        {"\"库存\" = 7\n\"价格\" = 1\n\"自动回复\" = \"x\"\n",
         R"({"库存": 7, "价格": "1.0", "自动回复": "x", "id": "a1"})"},
        {"\"库存\" = 7\n\"价格\" = 1\n\"自动回复\" = [[\"a\"]]\n",
         R"({"库存": 7, "价格": "1.0", "自动回复": [["a"]], "id": "a1"})"},
    };
    for (const auto& c : cases) {
        write_item("a1", c.toml);
        EXPECT_ANY_THROW(json("a1")) << c.toml;
        Entries after = entries("a1");
        EXPECT_EQ(text::write_json(Value(after.info)), c.table_json);
        // Puts the old table back so that the comparison covers the rest: digest, JSON and answers
        // must be untouched.
        after.info = before.info;
        EXPECT_TRUE(after == before) << c.toml;
    }
}

TEST_F(CatalogueTest, FailureWhileWritingJsonKeepsTableAndAnswers) {
    write_item("a1", phone_item);
    json("a1");
    const Entries before = entries("a1");
    // A date is valid in the file but cannot be written as JSON, so normalising succeeds and only
    // the last step throws.
    const std::string dated = "\"库存\" = 1\n\"价格\" = 2\n\"日期\" = 2025-01-31\n\"自动回复\" = [[\"新\", \"答\"]]\n";
    write_item("a1", dated);
    EXPECT_ANY_THROW(json("a1"));
    const Entries after = entries("a1");
    EXPECT_EQ(after.hash, before.hash);
    EXPECT_EQ(after.json, before.json);
    // The new table is fully normalised by now: the price is text and the answers are reduced to
    // their keywords.
    EXPECT_EQ(after.info.find("价格")->as_string(), "2.0");
    EXPECT_EQ(*after.info.find("自动回复"), Value(text::Array{Value("新")}));
    EXPECT_EQ(after.answers, (std::vector<std::pair<Value, Value>>{{"新", "答"}}));

    // Still failing at the next call (the digest was not stored), and a date keyword fails alike.
    EXPECT_ANY_THROW(json("a1"));
    // A date is accepted as a keyword, so this file too gets as far as the JSON, where the list of
    // keywords cannot be written.
    write_item("a1", "\"库存\" = 1\n\"价格\" = 2\n\"自动回复\" = [[1979-05-27, \"答\"]]\n");
    EXPECT_ANY_THROW(json("a1"));

    // Back to the bytes whose digest is stored: the stored text, without decoding.
    write_item("a1", phone_item);
    EXPECT_EQ(json("a1"), phone_json);
    // A matching digest skips the rebuilding of answers as well, so the single entry left by the
    // last failing file is still there, not the two of phone_item.
    EXPECT_EQ(entries("a1").answers.size(), 1u);
}

TEST_F(CatalogueTest, DeletedItemFailsButKeepsItsAnswers) {
    write_item("a1", phone_item);
    json("a1");
    // With the folder gone the file cannot be read, so the call fails before it touches a cache.
    std::filesystem::remove_all(store_.items_dir / "a1");
    EXPECT_ANY_THROW(json("a1"));
    EXPECT_EQ(catalogue_.auto_answers.at("a1").entries().size(), 2u);
}

TEST_F(CatalogueTest, OneItemsFailureLeavesOthersAlone) {
    write_item("a1", phone_item);
    // There is no price, so b2 fails while normalising, when its table is stored but its JSON is
    // not.
    write_item("b2", "\"库存\" = 1\n");
    EXPECT_ANY_THROW(json("b2"));
    EXPECT_EQ(json("a1"), phone_json);
    EXPECT_EQ(catalogue_.item_infos.count("a1"), 1u);
    EXPECT_EQ(catalogue_.item_jsons.count("b2"), 0u);
}

}  // namespace
