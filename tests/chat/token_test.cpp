/*
 * Checks the start-up token, the client tokens derived from it for visitors and agents, and the
 * password parsing that falls back to it. A client token is made from the start-up token and an
 * index, then handed back with an index to be tested. Well-formed input that does not match gives
 * false or no login time, while input that cannot be taken apart or digested throws. The tests
 * share only two constant texts, so they can run in any order.
 */
#include "chat/token.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <stdexcept>
#include <string>

namespace {

using text::Value;

// A character's place here is also its index in the 62 counters below, so the length and that
// array's size must stay equal.
const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The literal digests below were made with this text; changing one character of it invalidates
// them.
const std::string token = "0123456789abcdefghijklmnopqrstuv";

TEST(MakeToken, DrawsThirtyTwoCharactersOfTheAlphabetEvenly) {
    constexpr int draws = 4000;
    std::array<int, 62> counts{};
    std::set<std::string> seen;
    for (int i = 0; i < draws; ++i) {
        std::string t = chat::make_token();
        ASSERT_EQ(t.size(), 32u);
        for (char c : t) {
            std::size_t place = alphabet.find(c);
            ASSERT_NE(place, std::string::npos) << t;
            ++counts[place];
        }
        seen.insert(t);
    }
    // With 62 to the power of 32 possible tokens, a repeat among 4000 means a faulty generator,
    // not bad luck.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(draws));
    // 128,000 characters: about 2065 each. A modulo-62 draw over bytes would give the first
    // characters about 4% more; the bound below is over 10 standard deviations from fair.
    const double expected = draws * 32.0 / 62.0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // The tolerance is about 248 around 2064.5, so counts from 1817 to 2312 pass.
        EXPECT_NEAR(counts[i], expected, expected * 0.12) << "character " << alphabet[i];
    }
}

TEST(VisitorClientToken, IsTheDigestOfTokenAndDialogIndex) {
    // A literal digest pins the exact input and the lower-case hex form, which comparing two calls
    // could not. The index counts as text, so "01" and "1" differ although they are the same
    // number.
    EXPECT_EQ(chat::visitor_client_token(token, "1"),
              "d902bf3173a1a38c5480ee51d28f85a425630e2d62160d5dc87e2af64a3d260f");
    EXPECT_NE(chat::visitor_client_token(token, "01"), chat::visitor_client_token(token, "1"));
}

TEST(VisitorClientToken, MatchesOnlyTheExactText) {
    const std::string good = chat::visitor_client_token(token, "7");
    std::string upper = good;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    EXPECT_TRUE(chat::visitor_token_matches(token, Value("7"), Value(good)));
    EXPECT_FALSE(chat::visitor_token_matches(token, Value("8"), Value(good)));
    EXPECT_FALSE(chat::visitor_token_matches(token, Value("7"), Value(upper)));
    EXPECT_FALSE(chat::visitor_token_matches(token, Value("7"), Value(" " + good)));
    EXPECT_FALSE(chat::visitor_token_matches(token, Value("7"), Value(good + " ")));
    // A client token that is not text is simply no match here, whereas agent_token_login_time
    // throws for one.
    EXPECT_FALSE(chat::visitor_token_matches(token, Value("7"), Value(7)));
    EXPECT_FALSE(chat::visitor_token_matches("another start-up token 123456789", Value("7"), Value(good)));
}

TEST(VisitorClientToken, DialogIndexThatIsNoUtf8TextFailsBeforeComparing) {
    // These bytes would encode U+D800, half of a surrogate pair, which UTF-8 does not allow. The
    // client token "x" could not match anyway, so an exception instead of false shows that the
    // index is checked first.
    const std::string lone_surrogate = "\xED\xA0\x80";
    EXPECT_ANY_THROW(chat::visitor_token_matches(token, Value(1), Value("x")));
    EXPECT_ANY_THROW(chat::visitor_token_matches(token, Value(lone_surrogate), Value("x")));
}

TEST(AgentClientToken, CarriesTheConnectTimeAndADigestOfTimeAndIndex) {
    EXPECT_EQ(chat::agent_client_token(token, "20250301_090000", "3"),
              "20250301_090000|256b051f7354fd8ce7b9d2caa97a5dd4fe979807857b93dd45f88dc7d583f073");
}

TEST(AgentClientToken, TestGivesTheLoginTimeOnlyForTheExactToken) {
    const std::string good = chat::agent_client_token(token, "20250301_090000", "3");
    // The time has 15 characters and the bar is the 16th, so the digest starts at offset 16.
    const std::string digest = good.substr(16);
    EXPECT_EQ(chat::agent_token_login_time(token, Value("3"), Value(good)), "20250301_090000");
    const std::string of_11 = chat::agent_client_token(token, "20250301_090000", "11");
    // This digest is the right one for the moved-digit rows: "20250301_0900001" with "1" and
    // "20250301_09000" with "011" both join to "20250301_09000011", just as the true time does
    // with "11". Comparing digests alone would let them through.
    const std::string digest_of_11 = of_11.substr(16);
    EXPECT_EQ(chat::agent_token_login_time(token, Value("11"), Value(of_11)), "20250301_090000");

    const struct {
        const char* name;
        std::string index;
        std::string client_token;
    } refused[] = {
        {"other support index", "4", good},
        {"changed time", "3", "20250301_090001|" + digest},
        {"changed digest", "3", "20250301_090000|" + std::string(digest.rbegin(), digest.rend())},
        {"further bar in the digest", "3", good + "|"},
        {"upper-case digest", "3", "20250301_090000|" + std::string(64, 'A')},
        // Time and index are joined directly: time + "1" with index "1" gives the digest input of
        // time with index "11", so only the exact form of the time keeps them apart.
        {"a digit moved from the index into the time", "1", "20250301_0900001|" + digest_of_11},
        {"time shortened into the index", "011", "20250301_09000|" + digest_of_11},
        {"time without its underscore", "11", "202503010090000|" + digest_of_11},
        {"time of other characters", "11", "2025030a_090000|" + digest_of_11},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(chat::agent_token_login_time(token, Value(c.index), Value(c.client_token)), std::nullopt) << c.name;
    }
}

TEST(AgentClientToken, MalformedInputFailsBeforeComparing) {
    // The valid token is reused so that the calls with a bad index can fail only because of that
    // index.
    const std::string good = chat::agent_client_token(token, "20250301_090000", "3");
    EXPECT_ANY_THROW(chat::agent_token_login_time(token, Value("3"), Value(good.substr(16))));  // no "|"
    EXPECT_ANY_THROW(chat::agent_token_login_time(token, Value("3"), Value(5)));
    EXPECT_ANY_THROW(chat::agent_token_login_time(token, Value(3), Value(good)));
    EXPECT_ANY_THROW(chat::agent_token_login_time(token, Value("\xED\xB0\x80"), Value(good)));
}

TEST(AgentClientToken, ErrorsNeverShowTheStartUpToken) {
    for (const Value& index : {Value(3), Value("\xED\xB0\x80")}) {
        try {
            // The client token has its bar, so the error comes from the index. Both kinds of bad
            // index are tried, as their messages may differ.
            chat::agent_token_login_time(token, index, Value("x|y"));
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).find(token), std::string::npos) << e.what();
        }
    }
}

// Only the ends are trimmed; the space inside "pass word" stays.
TEST(ParsePassword, TrimsTextsAndReplacesEverythingElseByTheToken) {
    const Value trimmed("  \u3000pass word\t\u3000 ");
    EXPECT_EQ(chat::parse_password(&trimmed, token), "pass word");

    const Value blank(" \u3000\n");
    const Value empty("");
    const Value integer(1234);
    const Value boolean(true);
    const Value array(text::Array{Value("pw")});
    // Values are not converted: 1234 does not become "1234", and the text inside the array is not
    // taken out.
    for (const Value* pwd : {&blank, &empty, &integer, &boolean, &array}) {
        EXPECT_EQ(chat::parse_password(pwd, token), token);
    }
    // A null pointer stands for a password that is not given and ends in the same fallback.
    EXPECT_EQ(chat::parse_password(nullptr, token), token);
}

}  // namespace
