/*
 * Turns Markdown into HTML by letting md4c parse the text and rendering the events it reports.
 * markdown_to_html() registers callbacks that pass each event through render() to one Renderer,
 * which collects the page in `out_`. Image alt texts and raw HTML blocks take a detour through
 * buffers of their own and are written when the image or block ends. `open_` mirrors the nesting
 * of blocks, so enter and leave events must come in pairs, as md4c delivers them. Raw HTML in the
 * source reaches the result unescaped.
 */
#include "core/markdown.hpp"

#include "text/strings.hpp"

#include <md4c.h>

#include <array>
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

namespace core {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Writes an attribute value: plain parts escaped, entities as written.
void append_attribute(std::string& out, const MD_ATTRIBUTE& attribute) {
    // md4c stores one offset more than there are parts, and the last one equals `size`; that ends
    // the loop and makes reading i + 1 valid. For "a&amp;b" the offsets are 0, 1, 6 and 7: the
    // parts "a" and "b" are escaped, and "&amp;" is copied as it is.
    for (unsigned i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const std::string_view part(attribute.text + attribute.substr_offsets[i],
                                    attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
        switch (attribute.substr_types[i]) {
        case MD_TEXT_ENTITY: out += part; break;
        case MD_TEXT_NULLCHAR: out += replacement_character; break;
        default: text::append_html_escaped(out, part, true);
        }
    }
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Only the six ASCII blanks are taken off, so a full-width space at either edge stays.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// Whether a raw HTML block begins with an inline element (a link, an image, ...): such a line is
// paragraph content, not a block of its own.
bool starts_with_inline_element(std::string_view html) {
    static constexpr std::array<std::string_view, 17> inline_tags = {
        "a", "img", "span", "strong", "em", "b", "i", "u", "s", "code", "small", "sub", "sup", "mark",
        "abbr", "br", "label"};
    if (html.size() < 2 || html[0] != '<') return false;
    // The name ends at the first byte that is neither a letter nor a digit. "<IMG src" gives "img"
    // and matches. "</a>" and "<!--" give an empty name, which matches nothing, and "<article>"
    // does not match "a" because whole names are compared.
    std::size_t end = 1;
    while (end < html.size() && (std::isalnum(static_cast<unsigned char>(html[end])) != 0)) ++end;
    std::string name(html.substr(1, end - 1));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view tag : inline_tags)
        if (name == tag) return true;
    return false;
}

// Renders md4c's events as HTML: block elements each start on a line of their own, a block that
// holds other blocks closes on a line of its own, and empty elements end in " />".
class Renderer {
public:
    std::string take() { return std::string(trim_ascii(out_)); }

    void enter_block(MD_BLOCKTYPE type, void* detail) {
        // Marks the parent before the new block is pushed. A list with one plain item shows the
        // effect: the item marks the list, so "</ul>" gets a line of its own, while "</li>"
        // follows its text directly because the item holds no block.
        if (!open_.empty()) open_.back().has_blocks = true;
        if (type != MD_BLOCK_DOC) new_line();
        open_.push_back({type});
        switch (type) {
        case MD_BLOCK_DOC: break;
        case MD_BLOCK_QUOTE: out_ += "<blockquote>"; break;
        case MD_BLOCK_UL: out_ += "<ul>"; break;
        case MD_BLOCK_OL: {
            const auto* ol = static_cast<const MD_BLOCK_OL_DETAIL*>(detail);
            // HTML counts from 1 by default, so only another start number is written out.
            if (ol->start == 1)
                out_ += "<ol>";
            else
                out_ += "<ol start=\"" + std::to_string(ol->start) + "\">";
            break;
        }
        case MD_BLOCK_LI: out_ += "<li>"; break;
        case MD_BLOCK_HR: out_ += "<hr />"; break;
        case MD_BLOCK_H: out_ += "<h" + heading_level(detail) + ">"; break;
        case MD_BLOCK_CODE: enter_code(*static_cast<const MD_BLOCK_CODE_DETAIL*>(detail)); break;
        // Nothing is written yet: how the block is wrapped depends on its whole content, which
        // leave_html_block() looks at.
        case MD_BLOCK_HTML: html_block_.clear(); break;
        case MD_BLOCK_P: out_ += "<p>"; break;
        case MD_BLOCK_TABLE: out_ += "<table>"; break;
        case MD_BLOCK_THEAD: out_ += "<thead>"; break;
        case MD_BLOCK_TBODY: out_ += "<tbody>"; break;
        case MD_BLOCK_TR: out_ += "<tr>"; break;
        case MD_BLOCK_TH: enter_cell("th", detail); break;
        case MD_BLOCK_TD: enter_cell("td", detail); break;
        }
    }

    void leave_block(MD_BLOCKTYPE type, void* detail) {
        // The flag belongs to the block that is ending, so it has to be read before the pop.
        if (open_.back().has_blocks) new_line();
        open_.pop_back();
        switch (type) {
        case MD_BLOCK_DOC: break;
        case MD_BLOCK_QUOTE: out_ += "</blockquote>"; break;
        case MD_BLOCK_UL: out_ += "</ul>"; break;
        case MD_BLOCK_OL: out_ += "</ol>"; break;
        case MD_BLOCK_LI: out_ += "</li>"; break;
        case MD_BLOCK_HR: break;
        case MD_BLOCK_H: out_ += "</h" + heading_level(detail) + ">"; break;
        case MD_BLOCK_CODE: out_ += "</code></pre>"; break;
        case MD_BLOCK_HTML: leave_html_block(); break;
        case MD_BLOCK_P: out_ += "</p>"; break;
        case MD_BLOCK_TABLE: out_ += "</table>"; break;
        case MD_BLOCK_THEAD: out_ += "</thead>"; break;
        case MD_BLOCK_TBODY: out_ += "</tbody>"; break;
        case MD_BLOCK_TR: out_ += "</tr>"; break;
        case MD_BLOCK_TH: out_ += "</th>"; break;
        case MD_BLOCK_TD: out_ += "</td>"; break;
        }
    }

    void enter_span(MD_SPANTYPE type, void* detail) {
        if (image_depth_ > 0) {  // inside an image's alt text only text counts
            if (type == MD_SPAN_IMG) ++image_depth_;
            return;
        }
        switch (type) {
        case MD_SPAN_EM: out_ += "<em>"; break;
        case MD_SPAN_STRONG: out_ += "<strong>"; break;
        case MD_SPAN_CODE: out_ += "<code>"; break;
        case MD_SPAN_A: {
            const auto* a = static_cast<const MD_SPAN_A_DETAIL*>(detail);
            out_ += "<a href=\"";
            append_attribute(out_, a->href);
            out_ += '"';
            append_title(a->title);
            out_ += '>';
            break;
        }
        case MD_SPAN_IMG: {
            const auto* img = static_cast<const MD_SPAN_IMG_DETAIL*>(detail);
            // The alt text is known only when the image ends, yet it comes first in the tag, so
            // source and title wait in `image_rest_`. ![a *b*](x.png "t") becomes <img alt="a b"
            // src="x.png" title="t" />.
            image_depth_ = 1;
            image_alt_.clear();
            image_rest_ = " src=\"";
            append_attribute(image_rest_, img->src);
            image_rest_ += '"';
            // append_title() writes to `out_`, so the two buffers trade places for that one call.
            // Without the second swap the rest of the page would go into the image's buffer.
            std::swap(out_, image_rest_);
            append_title(img->title);
            std::swap(out_, image_rest_);
            break;
        }
        default: break;  // extensions that stay off
        }
    }

    void leave_span(MD_SPANTYPE type, void*) {
        if (image_depth_ > 0) {
            // The depth drops only for an image's end, as && leaves the decrement out for other
            // spans. Images nested in the alt text give just their text, and the outermost one
            // writes the tag.
            if (type == MD_SPAN_IMG && --image_depth_ == 0)
                out_ += "<img alt=\"" + image_alt_ + "\"" + image_rest_ + " />";
            return;
        }
        switch (type) {
        case MD_SPAN_EM: out_ += "</em>"; break;
        case MD_SPAN_STRONG: out_ += "</strong>"; break;
        case MD_SPAN_CODE: out_ += "</code>"; break;
        case MD_SPAN_A: out_ += "</a>"; break;
        default: break;
        }
    }

    void text(MD_TEXTTYPE type, std::string_view text) {
        // The image test comes first, since alt text must not reach the page as content. Line
        // breaks become spaces there, to keep the attribute on one line.
        if (image_depth_ > 0) {
            if (type == MD_TEXT_SOFTBR || type == MD_TEXT_BR)
                image_alt_ += ' ';
            else if (type == MD_TEXT_ENTITY)
                image_alt_ += text;
            else
                text::append_html_escaped(image_alt_, text, true);
            return;
        }
        // HTML block content is gathered unescaped, whatever text type it comes with.
        if (!open_.empty() && open_.back().type == MD_BLOCK_HTML) {
            html_block_ += text;
            return;
        }
        switch (type) {
        case MD_TEXT_NULLCHAR: out_ += replacement_character; break;
        case MD_TEXT_BR: out_ += "<br />\n"; break;
        case MD_TEXT_SOFTBR: out_ += '\n'; break;
        // An entity is already in its HTML form. Escaping it again would turn "&amp;" into
        // "&amp;amp;", and the reader would see the code instead of the character.
        case MD_TEXT_ENTITY:
        case MD_TEXT_HTML: out_ += text; break;
        case MD_TEXT_CODE: text::append_html_escaped(out_, text, in_code_block()); break;
        default: text::append_html_escaped(out_, text, false);
        }
    }

private:
    struct OpenBlock {
        MD_BLOCKTYPE type;
        bool has_blocks = false;
    };

    static std::string heading_level(void* detail) {
        // md4c gives the same kind of detail when a heading starts and when it ends, so both tags
        // get the same level.
        return std::to_string(static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level);
    }

    void new_line() {
        // Nothing is added at the very start or after a line feed, so nested blocks that open or
        // close together leave no blank lines.
        if (!out_.empty() && out_.back() != '\n') out_ += '\n';
    }

    // A code span sits in a paragraph, heading or similar block, so the innermost open block tells
    // it from a code block.
    bool in_code_block() const { return !open_.empty() && open_.back().type == MD_BLOCK_CODE; }

    void enter_code(const MD_BLOCK_CODE_DETAIL& code) {
        out_ += "<pre><code";
        // Indented code and fences without an info string have no language, and get no class.
        if (code.lang.size > 0) {
            out_ += " class=\"language-";
            append_attribute(out_, code.lang);
            out_ += '"';
        }
        out_ += '>';
    }

    void enter_cell(std::string_view tag, void* detail) {
        // Indexed by MD_ALIGN, whose values run default, left, center, right from 0 to 3, so the
        // order here must stay the same.
        static constexpr std::array<std::string_view, 4> alignments = {"", "left", "center", "right"};
        out_ += '<';
        out_ += tag;
        // md4c uses this one detail struct for header and data cells alike, so the cast holds for
        // both callers.
        const MD_ALIGN align = static_cast<const MD_BLOCK_TD_DETAIL*>(detail)->align;
        if (align != MD_ALIGN_DEFAULT) {
            out_ += " style=\"text-align: ";
            out_ += alignments[align];
            out_ += ";\"";
        }
        out_ += '>';
    }

    void append_title(const MD_ATTRIBUTE& title) {
        if (title.size == 0) return;
        out_ += " title=\"";
        append_attribute(out_, title);
        out_ += '"';
    }

    void leave_html_block() {
        // An <img> alone on its line comes out as <p><img ...></p>, while a <div> block goes out
        // unwrapped. Trimming first lets the test see the opening "<".
        const std::string_view html = trim_ascii(html_block_);
        if (starts_with_inline_element(html))
            out_ += "<p>" + std::string(html) + "</p>";
        else
            out_ += html;
    }

    std::string out_;
    std::vector<OpenBlock> open_;
    std::string html_block_;
    int image_depth_ = 0;
    std::string image_alt_;
    std::string image_rest_;
};

// Runs one rendering step for md4c; an exception must not cross the C code, so it stops the
// parsing instead (md_parse then returns non-zero).
template <class Step>
int render(void* userdata, Step step) {
    try {
        step(*static_cast<Renderer*>(userdata));
        return 0;
    } catch (...) {
        return 1;
    }
}

}  // namespace

std::string markdown_to_html(std::string_view markdown) {
    // Zeroed because md4c requires abi_version 0 and treats the optional debug callback as absent
    // when it is null.
    MD_PARSER parser{};
    parser.flags = MD_FLAG_TABLES;  // fenced code blocks are part of the base syntax
    // Only lambdas without captures convert to the C function pointers md4c takes, so the Renderer
    // travels through `userdata`.
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* userdata) {
        return render(userdata, [&](Renderer& r) { r.enter_block(type, detail); });
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void* detail, void* userdata) {
        return render(userdata, [&](Renderer& r) { r.leave_block(type, detail); });
    };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* userdata) {
        return render(userdata, [&](Renderer& r) { r.enter_span(type, detail); });
    };
    parser.leave_span = [](MD_SPANTYPE type, void* detail, void* userdata) {
        return render(userdata, [&](Renderer& r) { r.leave_span(type, detail); });
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* userdata) {
        return render(userdata, [&](Renderer& r) { r.text(type, std::string_view(text, size)); });
    };
    Renderer out;
    // render() does not keep the exception it caught, so the caller learns only that the
    // conversion failed. Half-finished HTML is never returned.
    if (md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &out) != 0)
        throw std::runtime_error("the Markdown converter failed");
    return out.take();
}

}  // namespace core
