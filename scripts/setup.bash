# Sourced by every script: installs what is missing, and provides `build_targets`.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build

# Runs a command and shows its output only when it fails.
quietly() {
    local output
    output=$("$@" 2>&1) || {
        echo "$output" >&2
        return 1
    }
}

install_missing_packages() {
    local wanted missing
    mapfile -t wanted < <(grep -Ev '^(#|$)' "$root/scripts/packages.txt")

    if ! command -v apt-get >/dev/null; then
        local tool
        for tool in cmake ninja g++ ld; do
            command -v "$tool" >/dev/null && continue
            echo "$tool is missing. Install what these Debian packages provide: ${wanted[*]}" >&2
            exit 1
        done
        return
    fi

    mapfile -t missing < <(printf '%s\n' "${wanted[@]}" |
        grep -Fxv -f <(dpkg-query -W -f '${db:Status-Status} ${Package}\n' | sed -n 's/^installed //p'))
    ((${#missing[@]})) || return 0

    local as_root=()
    if ((EUID != 0)); then
        if ! command -v sudo >/dev/null; then
            echo "These packages are missing: ${missing[*]}. As root, run:" \
                "apt-get update && apt-get install ${missing[*]}" >&2
            exit 1
        fi
        as_root=(sudo)
    fi
    echo "Installing ${missing[*]}" >&2
    quietly "${as_root[@]}" apt-get update || true # one repository out of reach need not stop the install
    quietly "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}" && return
    # apt installs all or nothing, so one name that it does not know stops the rest.
    local package unknown=()
    for package in "${missing[@]}"; do
        apt-cache show --no-all-versions "$package" &>/dev/null || unknown+=("$package")
    done
    if ((${#unknown[@]})); then
        echo "These packages are not in apt's lists: ${unknown[*]}" >&2
    else
        echo "These packages are missing and could not be installed: ${missing[*]}" >&2
    fi
    exit 1
}

# Builds the named CMake targets. The lock lets several scripts run side by side.
build_targets() {
    mkdir -p "$build"
    (
        flock 9
        if [[ ! -e $build/build.ninja ]]; then
            echo "Setting up $build" >&2
            quietly cmake -G Ninja -S "$root" -B "$build"
        fi
        if [[ -t 2 && ${TERM:-dumb} != dumb ]]; then
            cmake --build "$build" --target "$@" >&2
            printf '\033[A\033[2K' >&2 # wipes Ninja's progress line
        else
            quietly cmake --build "$build" --target "$@"
        fi
    ) 9>"$build/lock"
}

install_missing_packages
