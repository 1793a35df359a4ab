#!/usr/bin/env bash
# Makes dist/skelvo-windows-x64.zip, ready to unzip and double-click: app/ (the stripped Release
# program, is_static_dir, template/, static_server/) and the sample store 商店配置/ without logs.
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
