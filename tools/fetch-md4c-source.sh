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
# Ends the script saying what failed and what the Windows build needs instead.
fail() {
  [ -f "${apt_log:-}" ] && cat "$apt_log" >&2
  echo "md4c: $1" >&2
  echo "md4c: the Windows build needs md4c's Debian source package: network access to the Debian mirror" \
       "of the machine's apt sources (deb.debian.org or a proxy), or md4c's source unpacked as" \
       "$dir/source/<name>/src/md4c.c" >&2
  exit 1
}
# The first file matching a pattern, or nothing (no failing ls under pipefail).
first_match() {
  local match
  for match in "$@"; do
    [ -e "$match" ] && { echo "$match"; return 0; }
  done
  return 0
}
existing=$(find "$dir/source" -mindepth 2 -maxdepth 3 -name md4c.c -path '*/src/*' 2>/dev/null | head -n 1 || true)
if [ -n "$existing" ]; then
  dirname "$(dirname "$existing")"
  exit 0
fi

# The source package comes from the mirror that the machine's own binary packages come from.
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | awk -v suite="$suite" '$2 == suite {print $1; exit}')
[ -n "$mirror" ] || fail "no Debian mirror for $suite in the machine's apt sources"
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
apt-get "${apt_options[@]}" update >"$apt_log" 2>&1 || fail "apt-get update failed for $mirror"
# apt-get update ends with status 0 when the mirror cannot be reached: look for the list itself.
[ -n "$(first_match "$dir"/apt/lists/*Sources*)" ] || fail "the source package list of $mirror $suite could not be downloaded"
# The same version as Linux's libmd4c-dev, so both builds render the readme alike.
version=$(dpkg-query -W -f='${source:Version}' libmd4c-dev 2>/dev/null || true)
package="md4c${version:+=$version}"
(cd "$dir/download" && apt-get "${apt_options[@]}" source --download-only "$package" >>"$apt_log" 2>&1) || true

dsc=$(first_match "$dir"/download/md4c_*.dsc)
[ -n "$dsc" ] || fail "the source package $package could not be fetched from $mirror"
tarball=$(first_match "$dir"/download/md4c_*.orig.tar.*)
[ -n "$tarball" ] || fail "md4c's original tarball could not be fetched from $mirror"
echo "md4c: source $(basename "$tarball") fetched from $mirror (apt's messages: $apt_log)" >&2
# apt checked the download against the .dsc; check again, as the partial outcome is accepted.
expected=$(awk '/^Checksums-Sha256:/{f=1;next} /^[^ ]/{f=0} f && $3=="'"$(basename "$tarball")"'"{print $1}' "$dsc")
actual=$(sha256sum "$tarball" | cut -d' ' -f1)
[ -n "$expected" ] && [ "$expected" = "$actual" ] || fail "$(basename "$tarball") does not match its .dsc (a damaged download: delete $dir/download and try again)"

tar -xf "$tarball" -C "$dir/source" || fail "$(basename "$tarball") could not be unpacked into $dir/source"
found=$(find "$dir/source" -mindepth 2 -maxdepth 3 -name md4c.c -path '*/src/*' | head -n 1 || true)
[ -n "$found" ] || fail "$(basename "$tarball") holds no src/md4c.c"
dirname "$(dirname "$found")"
