/*
 * Checks the licence and readme texts that the program builds itself. The texts are made by
 * calling the core functions, then split into lines or searched with regular expressions, so the
 * tests fix structure and key phrases rather than the full wording. The two texts are tied
 * together: the readme has to repeat a line of the licence.
 */
#include "core/builtin_texts.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline yields no empty last line after a final line feed, so the number of lines equals the
    // number of list items further down.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Moves on by one character after each hit, so overlapping matches would be counted too.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(LicenseText, TitleHolderLineAndTermsWithoutSurroundingSpace) {
    const std::string license = core::make_license_text();
    ASSERT_FALSE(license.empty());
    EXPECT_NE(license.front(), '\n');
    EXPECT_NE(license.back(), '\n');
    const auto lines = lines_of(license);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_NE(lines[0].find("Skelvo"), std::string::npos);
    // The holder line must stay the third one, since the readme test below picks it by that
    // position.
    EXPECT_EQ(lines[2].rfind("Copyright", 0), 0u);
    EXPECT_NE(lines[2].find("://"), std::string::npos);  // the home-page address
}

TEST(ReadmeText, HeadThenConvertedMarkdownWithoutFinalLineFeed) {
    const std::string page = core::make_readme_text();
    const auto lines = lines_of(page);
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_EQ(lines[1], "<meta charset=\"utf-8\">");
    EXPECT_EQ(lines[2], "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
    EXPECT_EQ(lines[3], "<title>Skelvo Readme</title>");
    EXPECT_EQ(lines[4], "<base target=\"_blank\">");
    EXPECT_EQ(lines[5].rfind("<h1>Skelvo", 0), 0u);
    EXPECT_NE(page.back(), '\n');
    // The page ends with a paragraph, directly after its closing tag.
    EXPECT_EQ(page.substr(page.size() - 4), "</p>");
}

TEST(ReadmeText, MeetsTheRulesOfTheReadme) {
    const std::string page = core::make_readme_text();

    // The product's heading first, the contact heading last, the sections between one level lower.
    std::string levels;
    const std::regex heading("<h([1-6])>");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), heading); it != std::sregex_iterator(); ++it)
        levels += (*it)[1].str();
    // The heading levels are joined to one string, such as 1221: a level 1 heading at each end and
    // at least one level 2 between them, with no deeper level.
    EXPECT_TRUE(std::regex_match(levels, std::regex("12+1"))) << levels;

    // Two feature lists whose items each name a feature after a check mark, and the platform
    // list of one item.
    int feature_lists = 0, platform_lists = 0;
    // The dot does not match a line feed, so each item has to stand on its own line.
    const std::regex list("<ul>\n((?:<li>.*</li>\n)+)</ul>");
    // A check mark, the feature's name in bold, a full-width colon, and then plain text without
    // further tags.
    const std::regex feature("<li>\u2705 <strong>[^<]+</strong>\uFF1A[^<]+</li>");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), list); it != std::sregex_iterator(); ++it) {
        const auto items = lines_of((*it)[1].str());
        // The first item decides the kind of list; every item of a feature list must then match
        // the full pattern.
        if (items.front().rfind("<li>\u2705", 0) == 0) {
            ++feature_lists;
            for (const auto& item : items) EXPECT_TRUE(std::regex_match(item, feature)) << item;
        } else {
            ++platform_lists;
            EXPECT_EQ(items.size(), 1u);
            EXPECT_NE(items.front().find("64"), std::string::npos) << items.front();
        }
    }
    EXPECT_EQ(feature_lists, 2);
    EXPECT_EQ(platform_lists, 1);

    // Every link opens a new tab and stands alone in its paragraph; the licence link is relative.
    EXPECT_EQ(count(page, "<a "), count(page, "\" target=\"_blank\">"));
    const std::regex lone_link("<p><a href=\"[^\"]+\" target=\"_blank\">[^<]+</a></p>");
    // Counts the paragraphs that hold one link and nothing else. If this equals the number of
    // links, none stands inside other text.
    EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), lone_link), std::sregex_iterator()),
              static_cast<std::ptrdiff_t>(count(page, "<a ")));
    EXPECT_NE(page.find("<p><a href=\"license.txt\" target=\"_blank\">license.txt</a></p>"), std::string::npos);
    EXPECT_NE(page.find("target=\"_blank\">download</a></p>"), std::string::npos);

    // The contact image, described and sized; no table and no code block.
    EXPECT_TRUE(std::regex_search(page, std::regex("<img src=\"[^\"]+\" alt=\"[^\"]+\" style=\"width: 15rem;\">")));
    EXPECT_EQ(page.find("<table"), std::string::npos);
    EXPECT_EQ(page.find("<pre"), std::string::npos);

    // The rights section repeats the licence's holder line.
    const std::string holder = lines_of(core::make_license_text())[2];
    EXPECT_NE(page.find("<p>" + holder + "</p>"), std::string::npos);
}

}  // namespace
