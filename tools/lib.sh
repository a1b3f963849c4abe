# Shared by the scripts in tools/ (sourced from the checkout's root, never run).

# The local folder of pinned third-party releases: QORM_THIRD_PARTY_DIR, else
# ../shared/third_party beside the checkout. It may not exist.
qorm_third_party_dir() {
    echo "${QORM_THIRD_PARTY_DIR:-$(pwd)/../shared/third_party}"
}

# A pin set in cmake/Dependencies.cmake, by its name without the QORM_ prefix.
qorm_pin() {
    sed -n "s/^set(QORM_$1 \([^ )]*\)).*/\1/p" cmake/Dependencies.cmake
}

# Runs the command under xvfb-run when there is no display.
qorm_with_display() {
    if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
        xvfb-run -a "$@"
    else
        "$@"
    fi
}
