# Doxygen's input filter for the headers: a block of "//" comment lines
# right before a declaration is that declaration's documentation, as the
# headers are written; it is handed to Doxygen as "///". The file's opening
# comment, section rulers ("// --- ... ---") and comments followed by a
# blank line, a preprocessor line, a closing brace or an access label stay
# plain comments. A comment after a member's ";" documents that member.
function flush(next_line,   i, doc) {
  doc = seen_code && next_line !~ /^[ \t]*$/ && next_line !~ /^[ \t]*#/ &&
        next_line !~ /^[ \t]*}/ && next_line !~ /^[ \t]*(public|private|protected):/ &&
        next_line !~ /^[ \t]*namespace/ && next_line !~ /^[ \t]*(class|struct) [A-Za-z_0-9]+;/
  for (i = 1; i <= n; ++i) {
    if (doc) sub(/\/\//, "///", block[i])
    print block[i]
  }
  n = 0
}
/^[ \t]*\/\/ ---/ { flush($0); print; next }
/^[ \t]*\/\/[^\/]/ || /^[ \t]*\/\/$/ { block[++n] = $0; next }
{
  flush($0)
  if ($0 ~ /;[ \t]+\/\/ /) sub(/;[ \t]+\/\/ /, ";  ///< ")
  print
  if ($0 !~ /^[ \t]*$/ && $0 !~ /^[ \t]*#/) seen_code = 1
}
END { flush("") }
