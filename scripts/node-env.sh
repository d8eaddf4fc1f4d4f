# Sourced by the scripts that run the page's tools: puts the Node that scripts/install-deps.sh
# placed in the project (.tools/node, only on a machine whose own Node is too old) first on
# PATH, and tells whether the Node found then is one the page's tools accept (20.19 or newer).
mq_root=${mq_root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
if [[ -x "$mq_root/.tools/node/bin/node" ]]; then
  export PATH="$mq_root/.tools/node/bin:$PATH"
fi
mq_node_is_recent() {
  command -v node >/dev/null 2>&1 &&
    node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' \
      2>/dev/null
}
