# Sourced by the daemon's board tests: $config, a temporary configuration
# directory holding the default global file with debug level 2, so the
# daemon's debug lines reach the board's syslog. Removed at exit.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
sed 's/^\(Debug Mode active *\[BOOL\]\):0$/\1:2/' "$KVT_SRC/tests/cfg/golden/ptp2_global_configuration.default" \
    >"$config/ptp2_global_configuration"
grep -q 'Debug Mode active.*:2$' "$config/ptp2_global_configuration" || { echo "FAIL: config seed"; exit 1; }
