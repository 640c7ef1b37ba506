#!/bin/sh
# Builds the console into internal/webui/dist, installing the locked packages first when they are
# missing or older than the lock file. Called by CMake with the stamp file to touch.
set -eu
cd "$(dirname "$0")/.."
stamp=$1
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run --silent build -- --logLevel warn
touch "$stamp"
