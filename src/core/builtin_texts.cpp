/*
 * Builds the licence text and the readme page from constants compiled into the program. The
 * licence is only trimmed, while the readme's Markdown is converted to HTML and placed after fixed
 * head lines. Each call builds its text anew and keeps nothing.
 */
#include "core/builtin_texts.hpp"

#include "core/markdown.hpp"
#include "text/strings.hpp"

#include <array>
#include <string_view>

namespace core {

namespace {

constexpr std::string_view license_source = R"(
Skelvo License

Copyright (c) 2025 Skelvo (https://skelvo.example.com)

1. You may use this software free of charge to run your own store, for private or commercial
   purposes.
2. You may copy and pass on the software unchanged, provided that this licence text goes with
   every copy.
3. You may not sell the software itself, nor present it as your own work.
4. The software is provided as it is, without warranty of any kind. The holder is not liable for
   any loss or damage that arises from its use.
)";

// The <img> tag alone on its line is an HTML block to a Markdown parser, and the converter puts it
// in a paragraph. The links have text after their opening tag, so they are paragraph content
// already.
constexpr std::string_view readme_source = R"(
# Skelvo：一个文件夹就是一家网店

Skelvo 让个人卖家和小商户**用一个文件夹开起自己的网店**：不需要数据库，也没有管理后台，用文本编辑器修改文件，刷新页面即可看到变化。

## 功能特点

**商品展示**

- ✅ **商品目录**：每件商品一个文件夹，修改信息文件后无需重启即可生效。
- ✅ **首页与商品页**：商城名称、首页描述和商品列表都来自配置文件。
- ✅ **浏览记录**：每次商品浏览都会写入当天的日志文件。

**在线客服**

- ✅ **实时对话**：访客在商品页直接发起咨询，新对话轮流分配给在线客服。
- ✅ **自动回复**：为每件商品设置关键词和答复，客服收到消息时一并看到。
- ✅ **断线重连**：页面刷新或网络中断后，访客和客服都能接续原来的对话。

## 支持平台

- 64 位 Windows（x86-64）

## 软件主页

<a href="https://skelvo.example.com" target="_blank">https://skelvo.example.com</a>

## 版权

Copyright (c) 2025 Skelvo (https://skelvo.example.com)

## 许可协议

<a href="license.txt" target="_blank">license.txt</a>

## 下载

<a href="https://skelvo.example.com/download" target="_blank">download</a>

# 联系我们

有任何问题或建议，欢迎扫描下方二维码联系我们。

<img src="https://skelvo.example.com/contact-qr.png" alt="联系我们的二维码" style="width: 15rem;">
)";

// The charset line is needed for the Chinese text to be read as UTF-8. The base element opens
// links without a target of their own in a new tab.
constexpr std::array<std::string_view, 5> page_head = {
    "<!DOCTYPE html>",
    "<meta charset=\"utf-8\">",
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
    "<title>Skelvo Readme</title>",
    "<base target=\"_blank\">",
};

}  // namespace

std::string make_license_text() {
    return std::string(text::trim(license_source));
}

std::string make_readme_text() {
    std::string page = "\n";
    for (std::string_view line : page_head) {
        page += line;
        page += '\n';
    }
    page += markdown_to_html(text::trim(readme_source));
    page += '\n';
    return std::string(text::trim(page));
}

}  // namespace core
