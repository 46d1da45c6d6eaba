#!/usr/bin/env bash
# fetch_zstd.sh FOLDER: unpacks lib/ and the licence of Debian's zstd source into FOLDER. It uses a private apt state
# with the machine's own sources, and leaves the machine's apt configuration alone.
set -euo pipefail

version=1.5.4+dfsg2
sha256=8cf4bbb65e77ec348d052c8d6230eba66d435bddf64c8b5be2fcb16880c19953
archive=libzstd_$version.orig.tar.xz
destination=$(realpath -m "$1")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p sources lists/partial cache unpacked

shopt -s nullglob
for list in /etc/apt/sources.lis[t] /etc/apt/sources.list.d/*.list; do
    sed -En 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$list" >>sources/machine.list
done
for list in /etc/apt/sources.list.d/*.sources; do
    sed -E 's/^Types:.*/Types: deb-src/' "$list" >"sources/${list##*/}"
done

private_apt() {
    apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/sources" \
        -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o APT::Sandbox::User="$(id -un)" \
        -o Acquire::Retries=3 "$@" >>apt.log 2>&1
}

echo "Downloading the zstd $version source" >&2
private_apt update || true # a repository that has no source index is no reason to stop
private_apt source --download-only "libzstd=$version-5" || { cat apt.log >&2; exit 1; }
sha256sum --check --quiet <<<"$sha256  $archive"

tar -xf "$archive" -C unpacked --strip-components=1 --no-same-owner \
    --wildcards --no-wildcards-match-slash '*/lib' '*/LICENSE'
rm -rf "$destination.partial"
mv unpacked "$destination.partial"
mv "$destination.partial" "$destination"
