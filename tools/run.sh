#!/usr/bin/env bash
# Installs what is missing, builds, and runs the store server on the sample store (port 80).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh"
exec "$root/app/store-server"
