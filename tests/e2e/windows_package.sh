#!/usr/bin/env bash
# Makes the Windows package (tools/package-windows.sh) and checks a seller's first start is safe:
# the sample agent has no usable password, and 使用说明.txt is there for Notepad (UTF-8 with a
# byte-order mark, Windows line ends), the password first.
# Usage: windows_package.sh <repository folder>
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
repo="$(cd "${1:?usage: windows_package.sh <repository folder>}" && pwd)"
command -v python3 >/dev/null || { echo "skipped: python3 is not installed"; exit 0; }
bash "$repo/tools/package-windows.sh" >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
    "$repo/dist/skelvo-windows-x64.zip" "$work"

agent="$work/商店配置/客服列表/0_template/info.toml.txt"
grep -qx '"客服密码" = ""' "$agent" || fail "the package's agent has a password: $(grep 客服密码 "$agent")"
if grep -rq 'qingshan-2025' "$work/商店配置"; then fail "the README's sample password is in the package"; fi
[ ! -e "$work/商店配置/logs" ] || fail "the package holds logs"

guide="$work/使用说明.txt"
[ "$(head -c 3 "$guide" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "使用说明.txt has no byte-order mark"
[ "$(grep -c $'\r$' "$guide")" -eq "$(wc -l <"$guide")" ] || fail "使用说明.txt has lines without CR LF"
first_step="$(grep -m1 '^一、' "$guide")"
[[ "$first_step" == *客服密码* ]] || fail "the first step is not the password: $first_step"
for topic in 启动 任务管理器 logs 商品列表 商城没有启动 端口 网络 客服列表 '"图片"' ipconfig \
             查找程序文件夹时无法打开 无法输出要访问的网址 启动时出错 正打开着它 商品信息暂时无法显示 客服无法登录; do
    grep -q "$topic" "$guide" || fail "使用说明.txt says nothing of $topic"
done
echo "ok: the package's agent cannot log in until the seller sets a password; 使用说明.txt is ready for Notepad"
