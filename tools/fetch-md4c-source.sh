#!/usr/bin/env bash
# Fetches md4c's source from Debian's source package into the folder given (default
# build-windows/md4c) and prints the source tree's path. apt runs with a state of its own (sources
# list, package lists and cache inside that folder), so the machine's apt configuration is
# untouched. The package's .debian.tar.xz may be missing from the mirror; the original tarball,
# checked against the hash that the signed .dsc names, is all the build needs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build-windows/md4c}"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
existing=$(find "$dir/source" -mindepth 2 -maxdepth 3 -name md4c.c -path '*/src/*' 2>/dev/null | head -n 1 || true)
if [ -n "$existing" ]; then
  dirname "$(dirname "$existing")"
  exit 0
fi

# The source package comes from the mirror that the machine's own binary packages come from.
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | awk -v suite="$suite" '$2 == suite {print $1; exit}')
[ -n "$mirror" ] || { echo "no Debian mirror for $suite in the machine's apt sources" >&2; exit 1; }
mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial" "$dir/apt/sources.list.d" \
         "$dir/apt/preferences.d" "$dir/download" "$dir/source"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" > "$dir/apt/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$dir/apt/sources.list"
  -o "Dir::Etc::SourceParts=$dir/apt/sources.list.d"
  -o "Dir::Etc::Preferences=$dir/apt/preferences"
  -o "Dir::Etc::PreferencesParts=$dir/apt/preferences.d"
  -o "Dir::State::Lists=$dir/apt/lists"
  -o "Dir::Cache=$dir/apt/cache"
  -o "APT::Sandbox::User=root"
  -q
)
# apt's own output goes to a log that is shown only when the fetch fails: a missing packaging
# tarball (.debian.tar.xz, "404 Not Found") is expected and harmless here.
apt_log="$dir/apt.log"
apt-get "${apt_options[@]}" update >"$apt_log" 2>&1 || { cat "$apt_log" >&2; exit 1; }
# The same version as Linux's libmd4c-dev, so both builds render the readme alike.
version=$(dpkg-query -W -f='${source:Version}' libmd4c-dev 2>/dev/null || true)
package="md4c${version:+=$version}"
(cd "$dir/download" && apt-get "${apt_options[@]}" source --download-only "$package" >>"$apt_log" 2>&1) || true

dsc=$(ls "$dir"/download/md4c_*.dsc 2>/dev/null | head -n 1)
[ -n "$dsc" ] || { cat "$apt_log" >&2; echo "md4c's source package could not be fetched" >&2; exit 1; }
tarball=$(ls "$dir"/download/md4c_*.orig.tar.* 2>/dev/null | head -n 1)
[ -n "$tarball" ] || { cat "$apt_log" >&2; echo "md4c's original tarball could not be fetched" >&2; exit 1; }
echo "md4c: source $(basename "$tarball") fetched from $mirror (apt's messages: $apt_log)" >&2
# apt checked the download against the .dsc; check again, as the partial outcome is accepted.
expected=$(awk '/^Checksums-Sha256:/{f=1;next} /^[^ ]/{f=0} f && $3=="'"$(basename "$tarball")"'"{print $1}' "$dsc")
actual=$(sha256sum "$tarball" | cut -d' ' -f1)
[ -n "$expected" ] && [ "$expected" = "$actual" ] || { echo "md4c's tarball does not match its .dsc" >&2; exit 1; }

tar -xf "$tarball" -C "$dir/source"
found=$(find "$dir/source" -mindepth 2 -maxdepth 3 -name md4c.c -path '*/src/*' | head -n 1)
dirname "$(dirname "$found")"
