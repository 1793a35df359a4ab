/*
 * Holds the Markdown renderer to exact HTML. One test walks a table of inputs with their expected
 * output, and a second feeds the renderer extreme nesting and looks only for the innermost text.
 * The expected strings also fix the layout: a single newline between blocks and none after the
 * last, while the newline before a closing code tag belongs to the code itself.
 */
#include "core/markdown.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* name;
    const char* markdown;
    const char* html;
};

// Rows compare the whole output, so a change in attribute order or in a newline fails them. In the
// pipe table, a plain dashed column gets no style attribute, while a colon on the left, on both
// sides or on the right gives left, center or right on the header cell and the body cell alike.
const Case cases[] = {
    {"headings and paragraphs", "# 标题\n\n段落 **粗体** 文字\n\n## 小节\n\n第二段\n",
     "<h1>标题</h1>\n<p>段落 <strong>粗体</strong> 文字</p>\n<h2>小节</h2>\n<p>第二段</p>"},
    {"surrounding white space", "\n\n  text  \n\n\n", "<p>text</p>"},
    {"emoji and full-width colon as they are", "- ✅ **名称**：一句话。\n- 二\n",
     "<ul>\n<li>✅ <strong>名称</strong>：一句话。</li>\n<li>二</li>\n</ul>"},
    {"bold alone then list", "**组**\n\n- a\n",
     "<p><strong>组</strong></p>\n<ul>\n<li>a</li>\n</ul>"},
    {"nested and loose lists", "- a\n  - b\n\n1. x\n\n   y\n",
     "<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n</li>\n</ul>\n<ol>\n<li>\n<p>x</p>\n<p>y</p>\n</li>\n</ol>"},
    {"raw link alone on a line becomes a paragraph", "<a href=\"x\" target=\"_blank\">x</a>\n",
     "<p><a href=\"x\" target=\"_blank\">x</a></p>"},
    {"raw image alone on a line becomes a paragraph",
     "text\n\n<img src=\"q.png\" alt=\"二维码\" style=\"width: 15rem;\">\n",
     "<p>text</p>\n<p><img src=\"q.png\" alt=\"二维码\" style=\"width: 15rem;\"></p>"},
    {"raw block HTML passes through", "<div class=\"a\">\n<b>x</b>\n</div>\n\nafter\n",
     "<div class=\"a\">\n<b>x</b>\n</div>\n<p>after</p>"},
    {"pipe table with alignments", "| a | b | c | d |\n|---|:--|:-:|--:|\n| 1 | 2 | 3 | 4 |\n",
     "<table>\n<thead>\n<tr>\n<th>a</th>\n<th style=\"text-align: left;\">b</th>\n"
     "<th style=\"text-align: center;\">c</th>\n<th style=\"text-align: right;\">d</th>\n</tr>\n</thead>\n"
     "<tbody>\n<tr>\n<td>1</td>\n<td style=\"text-align: left;\">2</td>\n"
     "<td style=\"text-align: center;\">3</td>\n<td style=\"text-align: right;\">4</td>\n</tr>\n</tbody>\n</table>"},
    {"fenced code with a language, escaped", "```py\nx = \"<a&b>\"\n```\n",
     "<pre><code class=\"language-py\">x = &quot;&lt;a&amp;b&gt;&quot;\n</code></pre>"},
    {"tilde fence without a language", "~~~\nplain\n~~~\n", "<pre><code>plain\n</code></pre>"},
    {"self-closing empty elements", "a  \nb\n\n***\n\n![图 *x*](i.png \"T\")\n",
     "<p>a<br />\nb</p>\n<hr />\n<p><img alt=\"图 x\" src=\"i.png\" title=\"T\" /></p>"},
    {"text is escaped, entities kept", "1 < 2 & &copy; \"q\"\n", "<p>1 &lt; 2 &amp; &copy; \"q\"</p>"},
    {"links and inline code", "[站](http://a.b/?x=1&y=2 \"t\") `a<b`\n",
     "<p><a href=\"http://a.b/?x=1&amp;y=2\" title=\"t\">站</a> <code>a&lt;b</code></p>"},
    {"no extensions beyond tables", "~~del~~ www.example.com\n", "<p>~~del~~ www.example.com</p>"},
    {"empty input", "", ""},
};

TEST(MarkdownToHtml, RendersEachConstruct) {
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the name
        // tells which row it was.
        EXPECT_EQ(core::markdown_to_html(c.markdown), c.html) << c.name;
    }
}

TEST(MarkdownToHtml, DeepNestingDoesNotCrash) {
    // Each ">" opens one more block quote, so this is 100000 levels deep. A renderer that called
    // itself once per level could run out of stack here.
    const std::string quotes(100000, '>');
    const std::string html = core::markdown_to_html(quotes + " x\n");
    EXPECT_NE(html.find("<p>x</p>"), std::string::npos);
}

}  // namespace
