#!/usr/bin/env python3
"""Hands Korin.h to Doxygen with its plain comments as documentation.

Korin.h is written for people reading it: `//` comments above each declaration, a
trailing `// ...` after a field or value, and `// ---- title ----` lines between its
sections. This filter turns them into Doxygen's forms, line for line (so warnings point
at the header's own lines):

- a section line becomes a group (a page of the reference) and the comment lines right
  under it that group's description;
- the comment above an anonymous `enum` describes all of its values together;
- any other comment above a declaration documents it, a trailing one the item before it
  (all of the names of a declaration of several).
"""
import re
import sys

SECTION = re.compile(r"^\s*// -{3,} (.*?) -*\s*$")
COMMENT = re.compile(r"^(\s*)// ?(.*)$")
TRAILING = re.compile(r"^(.*?\S)\s+// (.*)$")
ANON_ENUM = re.compile(r"^\s*enum\s*(:\s*[\w:]+\s*)?\{")
# A declaration of several names (no parentheses): "uint8_t RedBits, GreenBits;".
MULTI = re.compile(r"^\s*[\w:<>*& ]+\s\w+(\s*,\s*\w+)+\s*;$")


def slug(title):
    return "section_" + re.sub(r"[^a-z0-9]+", "_", title.lower()).strip("_")


def main():
    lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
    out = list(lines)
    group_open = False
    i = 0
    n = len(lines)
    while i < n:
        line = lines[i]
        m = SECTION.match(line)
        if m:
            title = m.group(1).strip()
            # The comment lines right under the section line describe the section.
            j = i + 1
            while j < n and COMMENT.match(lines[j]) and not SECTION.match(lines[j]):
                j += 1
            close = "/** @} */ " if group_open else ""
            head = "%s/** @defgroup %s %s" % (close, slug(title), title[0].upper() + title[1:])
            if j == i + 1:
                out[i] = head + " */ /** @{ */"
            else:
                out[i] = head
                for k in range(i + 1, j):
                    text = COMMENT.match(lines[k]).group(2)
                    out[k] = " * " + text + (" */ /** @{ */" if k == j - 1 else "")
            group_open = True
            i = j
            continue
        m = COMMENT.match(line)
        if m:
            # A block of comment lines; what follows it decides its form.
            j = i
            while j < n and COMMENT.match(lines[j]) and not SECTION.match(lines[j]):
                j += 1
            nxt = lines[j] if j < n else ""
            if ANON_ENUM.match(nxt):
                # One description for every value of the enum: a member group.
                out[i] = "/** @name " + COMMENT.match(lines[i]).group(2)
                for k in range(i + 1, j):
                    out[k] = " * " + COMMENT.match(lines[k]).group(2)
                out[j - 1] += " */ /** @{ */"
                e = j
                while e < n and not lines[e].strip().startswith("};"):
                    e += 1
                if e < n:
                    out[e] = lines[e] + " /** @} */"
                convert_trailing(lines, out, j + 1, e)
                i = e + 1
                continue
            if nxt.startswith("}  // namespace"):
                i = j
                continue
            for k in range(i, j):
                c = COMMENT.match(lines[k])
                out[k] = c.group(1) + "/// " + c.group(2)
            i = j
            continue
        if line.startswith("}  // namespace") and group_open:
            out[i] = "/** @} */ " + line
            group_open = False
        elif not line.lstrip().startswith("#"):
            convert_trailing(lines, out, i, i + 1)
        i += 1
    sys.stdout.write("\n".join(out))


def convert_trailing(lines, out, start, end):
    for k in range(start, end):
        m = TRAILING.match(lines[k])
        if not m or '"' in m.group(1):
            continue
        code, text = m.group(1), m.group(2)
        if MULTI.match(code):
            # "int A, B, C;  // text" describes all three: a member group of them.
            indent = code[: len(code) - len(code.lstrip())]
            out[k] = "%s/** %s */ /** @{ */ %s /** @} */" % (indent, text, code.lstrip())
        else:
            out[k] = code + " ///< " + text


if __name__ == "__main__":
    main()
