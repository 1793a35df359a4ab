/*
 * Turns raw messages into JSON values and checks what is made of them: a message type, the text
 * sent for an agent's reply, the text for a record and a development print. A message is a pair of
 * bytes and a binary flag. It goes through read_message first, and the resulting value is handed
 * on, so a failing row may come from the reading or from the step after it. The tests share no
 * state and need no server.
 */
#include "chat/protocol.hpp"
#include "text/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using text::Value;

// Case and spaces count, and a type that is not text gives other instead of an error. Of two
// "type" keys the last one wins, so first_connect followed by chat is chat.
TEST(MessageType, ComparesTheTypeExactly) {
    const struct {
        const char* json;
        chat::MessageType expected;
    } cases[] = {
        {R"({"type": "first_connect"})", chat::MessageType::first_connect},
        {R"({"type": "reconnect", "x": 1})", chat::MessageType::reconnect},
        {R"({"type": "chat"})", chat::MessageType::chat},
        {R"({"type": "First_connect"})", chat::MessageType::other},
        {R"({"type": " chat"})", chat::MessageType::other},
        {R"({"type": 1})", chat::MessageType::other},
        {R"({"type": "first_connect", "type": "chat"})", chat::MessageType::chat},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chat::message_type(chat::read_message({c.json, false})), c.expected) << c.json;
    }
}

// Reading and type lookup sit in one expression, so either may throw: "hello" is no JSON, while
// [1] is valid JSON without a type to look up. The byte-order mark is refused only in a text
// message; the binary test below accepts it.
TEST(MessageType, MalformedMessagesThrow) {
    for (const char* json : {"hello", "[1]", R"("first_connect")", R"({"kind": "chat"})", "\xEF\xBB\xBF{\"type\": \"chat\"}"}) {
        EXPECT_ANY_THROW(chat::message_type(chat::read_message({json, false}))) << json;
    }
}

TEST(ReadMessage, BinaryMessagesAreReadByTheirEncoding) {
    // {"type":"chat"} in UTF-16 LE with a byte-order mark, and in UTF-32 BE without one.
    std::string utf16le = "\xFF\xFE";
    std::string utf32be;
    // Widening by adding zero bytes works because the text is plain ASCII: '{' becomes 7B 00 in
    // the first string and 00 00 00 7B in the second.
    for (char c : std::string(R"({"type":"chat"})")) {
        utf16le += c;
        utf16le += '\0';
        utf32be += std::string(3, '\0');
        utf32be += c;
    }
    EXPECT_EQ(chat::message_type(chat::read_message({utf16le, true})), chat::MessageType::chat);
    EXPECT_EQ(chat::message_type(chat::read_message({utf32be, true})), chat::MessageType::chat);
    EXPECT_EQ(chat::message_type(chat::read_message({"\xEF\xBB\xBF{\"type\":\"chat\"}", true})),
              chat::MessageType::chat);
}

// Chat messages nest at most 64 levels and hold at most 100,000 values, as text and as bytes;
// files keep the reader's 1,000 levels and any number of values.
TEST(ReadMessage, NestingAndValuesAreBoundedForMessages) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The array is a value too, so 99,999 zeros make exactly 100,000 values and 100,000 zeros are
    // one too many.
    const auto zeros = [](std::size_t count) {
        std::string json = "[0";
        for (std::size_t i = 1; i < count; ++i) json += ",0";
        return json + "]";
    };
    for (bool binary : {false, true}) {
        EXPECT_NO_THROW(chat::read_message({nested(64), binary})) << binary;
        EXPECT_THROW(chat::read_message({nested(65), binary}), text::JsonError) << binary;
        EXPECT_NO_THROW(chat::read_message({zeros(99'999), binary})) << binary;  // and the array
        EXPECT_THROW(chat::read_message({zeros(100'000), binary}), text::JsonError) << binary;
    }
    EXPECT_NO_THROW(text::read_json(nested(1000)));
    EXPECT_NO_THROW(text::read_json(zeros(200'000)));
}

TEST(AgentReplyText, TextAsItIsObjectsEscapedOtherKindsNotSent) {
    EXPECT_EQ(chat::agent_reply_text(Value("你好 </b>")), "你好 </b>");
    EXPECT_EQ(chat::agent_reply_text(chat::read_message({R"({"a": "你好</b>", "b": [1, 2.5]})", false})),
              R"({"a": "\u4f60\u597d<\/b>", "b": [1, 2.5]})");
    for (const char* json : {"5", "1.5", "true", "null", R"(["x"])"}) {
        EXPECT_EQ(chat::agent_reply_text(chat::read_message({json, false})), std::nullopt) << json;
    }
}

// Objects keep their Chinese characters here, unlike in agent_reply_text, and an integer too large
// for 64 bits keeps every digit.
TEST(RecordText, EveryKindHasAPlainForm) {
    const struct {
        Value msg;
        const char* expected;
    } cases[] = {
        {Value("a|b\nc"), "a|b\nc"},
        {Value(-42), "-42"},
        {Value(text::Integer("123456789012345678901234567890")), "123456789012345678901234567890"},
        {Value(true), "True"},
        {Value(false), "False"},
        {Value(), "None"},
        {Value(20.0), "20.0"},
        {Value(1e16), "1e+16"},
        {Value(std::numeric_limits<double>::infinity()), "inf"},
        {Value(-std::numeric_limits<double>::infinity()), "-inf"},
        {Value(std::nan("")), "nan"},
        {chat::read_message({R"({"k": ["你", 1]})", false}), R"({"k": ["你", 1]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(chat::record_text(c.msg), c.expected);
}

TEST(DevPrintText, LeavesThePasswordOut) {
    const std::string printed = chat::dev_print_text({R"({"type": "first_connect", "password": "s3cret"})", false}, true);
    EXPECT_EQ(printed.find("s3cret"), std::string::npos) << printed;
    EXPECT_NE(printed.find("first_connect"), std::string::npos);
}

}  // namespace
