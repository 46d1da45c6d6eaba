#!/usr/bin/env bash
# fetch_zstd.sh FOLDER: unpacks lib/ and the licence of Debian's zstd source into FOLDER: the release of the libzstd-dev
# installed here, so that the image's decoder is the one that the host programs link. Only the original archive is
# used, which every Debian revision of a release shares, so any revision of it that the mirrors still hold will do. It
# uses a private apt state with the machine's own sources, and leaves the machine's apt configuration alone; apt checks
# each file against the signed source index, as it does for every download.
set -euo pipefail

destination=$(realpath -m "$1")
read -r package version < <(dpkg-query -W -f '${source:Package} ${source:Version}\n' libzstd-dev 2>/dev/null) || {
    echo "libzstd-dev is not installed" >&2
    exit 1
}
if dpkg --compare-versions "$version" lt 1.5.4; then
    echo "The installed libzstd-dev is $version; the image needs zstd 1.5.4 or later" >&2
    exit 1
fi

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

# Runs apt-get or apt-cache on the private state.
private_apt() {
    "$1" -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/sources" \
        -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o APT::Sandbox::User="$(id -un)" \
        -o Acquire::Retries=3 "${@:2}" 2>>apt.log
}

# The upstream part of a Debian version: no epoch, no revision.
release_of() {
    local without_epoch=${1#*:}
    echo "${without_epoch%-*}"
}

release=$(release_of "$version")
echo "Downloading the zstd $release source" >&2
private_apt apt-get update >>apt.log || true # a repository that has no source index is no reason to stop
revisions=("$version")
for listed in $(private_apt apt-cache showsrc "$package" | sed -n 's/^Version: //p'); do
    [[ $listed != "$version" && $(release_of "$listed") == "$release" ]] && revisions+=("$listed")
done
for revision in "${revisions[@]}"; do
    private_apt apt-get source --download-only "$package=$revision" >>apt.log && break
done
archives=(*.orig.tar.[gx]z *.orig.tar.bz2)
((${#archives[@]} == 1)) || { cat apt.log >&2; exit 1; }

tar -xf "${archives[0]}" -C unpacked --strip-components=1 --no-same-owner \
    --wildcards --no-wildcards-match-slash '*/lib' '*/LICENSE'
rm -rf "$destination.partial"
mv unpacked "$destination.partial"
mv "$destination.partial" "$destination"
