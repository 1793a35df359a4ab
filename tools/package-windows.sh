#!/usr/bin/env bash
# Makes dist/skelvo-windows-x64.zip, ready to unzip and double-click: app/ (the stripped Release
# program, is_static_dir, template/, static_server/), the sample store 商店配置/ without logs and
# without a usable agent password (nobody can log in until the seller sets one), and 使用说明.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/build-windows.sh"
stage="$root/build-windows/package"
rm -rf "$stage"
mkdir -p "$stage/app" "$root/dist"
x86_64-w64-mingw32-strip -o "$stage/app/store-server.exe" "$root/app/store-server.exe"
cp -r "$root/app/is_static_dir" "$root/app/template" "$root/app/static_server" "$stage/app/"
cp -r "$root/商店配置" "$stage/"
rm -rf "$stage/商店配置/logs"
# The sample agent's password stands in the public README: the package's agent has none.
agent="$stage/商店配置/客服列表/0_template/info.toml.txt"
grep -q '^"客服密码" = ' "$agent" || { echo "$agent holds no \"客服密码\" line to empty" >&2; exit 1; }
sed -i -e 's/^"客服密码" = .*/"客服密码" = ""/' \
    -e 's/^# 请务必把示例密码改成只有您知道的密码。$/# 先在下面的英文双引号里填上只有您知道的密码：没有密码时客服无法登录。/' "$agent"
# The instructions for Notepad: UTF-8 with a byte-order mark and Windows line ends.
{ printf '\xEF\xBB\xBF'; sed 's/$/\r/' "$root/src/windows/使用说明.txt"; } >"$stage/使用说明.txt"
# Names are stored as UTF-8 with the zip's UTF-8 flag, which Windows' own unzipping reads.
python3 - "$stage" "$root/dist/skelvo-windows-x64.zip" <<'PY'
import os, sys, zipfile
stage, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(target + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    for folder, folders, files in os.walk(stage):
        folders.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            archive.write(path, os.path.relpath(path, stage))
os.replace(target + ".part", target)
PY
echo "$root/dist/skelvo-windows-x64.zip: $(stat -c %s "$root/dist/skelvo-windows-x64.zip") bytes"
