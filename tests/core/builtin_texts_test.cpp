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
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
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
    EXPECT_EQ(page.substr(page.size() - 4), "</p>");
}

TEST(ReadmeText, HoldsTheRequiredSections) {
    const std::string page = core::make_readme_text();
    EXPECT_EQ(count(page, "<h1>"), 2u);
    EXPECT_EQ(count(page, "<h2>"), 6u);
    EXPECT_EQ(count(page, "<ul>"), 3u);
    EXPECT_EQ(count(page, "<li>✅ <strong>"), count(page, "<li>") - 1);  // all but the platform item
    EXPECT_NE(page.find("<li>64"), std::string::npos);
    EXPECT_NE(page.find("<p><a href=\"license.txt\" target=\"_blank\">license.txt</a></p>"), std::string::npos);
    EXPECT_NE(page.find("target=\"_blank\">download</a></p>"), std::string::npos);
    EXPECT_NE(page.find("style=\"width: 15rem;\""), std::string::npos);
    EXPECT_EQ(page.find("<table"), std::string::npos);
    EXPECT_EQ(page.find("<pre"), std::string::npos);

    // Every link is raw HTML opening a new tab, alone in its paragraph.
    EXPECT_EQ(count(page, "<a "), count(page, "<p><a "));
    EXPECT_EQ(count(page, "<a "), count(page, "\" target=\"_blank\">"));

    // The rights section repeats the licence's holder line.
    const std::string holder = lines_of(core::make_license_text())[2];
    EXPECT_NE(page.find("<p>" + holder + "</p>"), std::string::npos);
}

}  // namespace
