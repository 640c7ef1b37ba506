#!/bin/bash
# Builds the console and runs Vitest on Debian 12's own Node 18 when another Node is installed: the
# packages are downloaded and unpacked here, never installed, and Debian's node finds its modules
# under /usr/share through an overlay in a private mount namespace. Needs root; exits 77 (skipped)
# otherwise, or when the Node on PATH already is 18.
# Argument: a work directory, kept between runs so that the download happens once.
set -euo pipefail
cd "$(dirname "$0")/.."
web=$PWD
work=${1:?work directory}

if ((EUID != 0)); then
  echo "not root: skipped"
  exit 77
fi
if [[ $(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || true) == 18 ]]; then
  echo "the Node on PATH is 18 already: the other tests run on it"
  exit 77
fi

mkdir -p "$work/debs"
version=$(apt-cache madison nodejs | awk -F'|' '$2 ~ /^ *18\./ {gsub(/ /, "", $2); print $2; exit}')
if [[ -z $version ]]; then
  echo "apt knows no Debian nodejs 18 (apt-get update first?)"
  exit 1
fi
if [[ ! -e $work/debs/.complete-$version ]]; then
  rm -f "$work"/debs/*.deb
  (cd "$work/debs" && apt-get download -qq -o APT::Sandbox::User=root "nodejs=$version" "libnode108=$version" node-acorn node-cjs-module-lexer node-undici)
  touch "$work/debs/.complete-$version"
fi
root=$work/root
rm -rf "$root" "$work/upper" "$work/overlay-work" "$work/dist"
mkdir -p "$root" "$work/upper" "$work/overlay-work"
for deb in "$work"/debs/*.deb; do dpkg -x "$deb" "$root"; done

# Inside the namespace: Debian's /usr/share/nodejs shows over the machine's /usr/share, and its
# libnode is found beside it.
unshare -m bash -euo pipefail -c '
  mount --make-rprivate /
  mount -t overlay overlay -o "lowerdir=$1/usr/share:/usr/share,upperdir=$2/upper,workdir=$2/overlay-work" /usr/share
  export LD_LIBRARY_PATH=$1/usr/lib/x86_64-linux-gnu
  node=$1/usr/bin/node
  cd "$3"
  "$node" --version
  [[ $("$node" -p "process.versions.node.split(\".\")[0]") == 18 ]]
  "$node" node_modules/vite/bin/vite.js build --logLevel warn --outDir "$2/dist" --emptyOutDir
  [[ -e $2/dist/index.html ]]
  "$node" node_modules/vitest/vitest.mjs run --reporter=dot
' node18 "$root" "$work" "$web"
