#!/usr/bin/env python3
"""Doxygen input filter for kiv's public headers.

The headers are written to be read as plain text: a `//` block right above
a declaration says what it does, a trailing `//` after a member or an
enumerator says what that one is, and a block that covers a run of
declarations (overloads, getters) sits above the first of them. This
filter hands Doxygen the same reading without changing the headers:

- the comment that opens a header documents the file;
- a `//` block directly above a declaration (no blank line between)
  documents it, and a run of declarations that follows such a block
  without a blank line or another comment becomes a member group sharing
  that documentation (DISTRIBUTE_GROUP_DOC);
- a trailing `//` after a member or an enumerator, and the comment lines
  aligned under it, document that member;
- comments inside function bodies, and blocks followed by a blank line,
  stay plain comments.

Text that Doxygen would read as commands, HTML or links (`\\`, `<`, `&`,
`#`, `@`, ...) is escaped, except in `code`, "quotes" and indented code
blocks, which Doxygen shows as written. Every line keeps its number, so
that Doxygen's warnings point into the header itself.
"""

import re
import sys

PLAIN_COMMENT = re.compile(r"^(\s*)//(?![/!])(.*)$")
DOC_COMMENT = re.compile(r"^\s*//[/!]")
ACCESS_LABEL = re.compile(r"^\s*(public|protected|private)\s*:\s*$")
FORWARD_DECLARATION = re.compile(r"^\s*(class|struct)\s+\w+\s*;\s*$")
SPECIAL = re.compile(r"(--+|[\\@<>&#%$])")


def split_code(line):
    """The code of a line without its string and character literals, and
    the column of its trailing `//` comment (-1 when it has none)."""
    code = []
    i = 0
    quote = None
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                i += 2
                continue
            if c == quote:
                quote = None
                code.append(c)
        elif c in "\"'":
            quote = c
            code.append(c)
        elif line.startswith("//", i):
            return "".join(code), i
        elif line.startswith("/*", i):
            end = line.find("*/", i + 2)
            i = len(line) if end < 0 else end + 2
            continue
        else:
            code.append(c)
        i += 1
    return "".join(code), -1


def strip_template_prefix(head):
    """The head of a declaration without its `template <...>` and
    `[[attribute]]` prefixes."""
    while True:
        head = head.lstrip()
        if head.startswith("[["):
            end = head.find("]]")
            head = head[end + 2 :] if end >= 0 else ""
            continue
        match = re.match(r"template\s*<", head)
        if not match:
            return head
        depth = 0
        for i in range(match.end() - 1, len(head)):
            if head[i] == "<":
                depth += 1
            elif head[i] == ">":
                depth -= 1
                if depth == 0:
                    head = head[i + 1 :]
                    break
        else:
            return ""


def scope_kind(head, enclosing):
    if enclosing in ("body", "enum"):
        return "body"
    head = strip_template_prefix(head)
    if re.match(r"(inline\s+)?namespace\b", head) or head.startswith('extern "C"'):
        return "namespace"
    if re.match(r"(class|struct|union)\b", head):
        return "class"
    if re.match(r"enum\b", head):
        return "enum"
    return "body"


class Line:
    def __init__(self, text):
        self.text = text
        self.plain = PLAIN_COMMENT.match(text)
        self.blank = not text.strip()
        self.preprocessor = False
        self.code = ""
        self.trailing = -1
        self.scope = "namespace"  # kind of the scope the line starts in
        self.depth = 0  # depth of that scope
        self.starts_statement = False
        self.defines_scope = False  # opens a namespace, class or enum


def analyse(texts):
    lines = [Line(t) for t in texts]
    stack = ["namespace"]
    head = ""
    continued = False  # a preprocessor line ending in a backslash
    for line in lines:
        line.scope = stack[-1]
        line.depth = len(stack) - 1
        stripped = line.text.strip()
        if continued or stripped.startswith("#"):
            line.preprocessor = True
            continued = stripped.endswith("\\")
            continue
        if line.blank or line.plain or DOC_COMMENT.match(line.text):
            continue
        if ACCESS_LABEL.match(line.text):
            head = ""
            continue
        line.code, line.trailing = split_code(line.text)
        line.starts_statement = not head.strip()
        for c in line.code:
            if c == "{":
                kind = scope_kind(head, stack[-1])
                if kind != "body" and len(stack) - 1 == line.depth:
                    line.defines_scope = True
                stack.append(kind)
                head = ""
            elif c == "}":
                if len(stack) > 1:
                    stack.pop()
                head = ""
            elif c == ";":
                head = ""
            else:
                head += c
    return lines


def escape_text(text):
    """Escapes what Doxygen would read as markup, outside `code` and
    "quotes"."""
    out = []
    for i, part in enumerate(re.split(r'(`[^`]*`|"[^"\n]*")', text)):
        if i % 2:
            out.append(part)
        else:
            out.append(SPECIAL.sub(lambda m: "\\" + m.group(1), part))
    return "".join(out)


def doc_lines(lines, first, last, marker):
    """Rewrites the plain comments lines[first..last] as documentation that
    starts with `marker` ("///" or "///<"), escaping their text."""
    previous_blank = True
    in_code = False
    for line in lines[first : last + 1]:
        indent, body = line.plain.group(1), line.plain.group(2)
        content = body[1:] if body.startswith(" ") else body
        is_blank = not content.strip()
        leading = len(content) - len(content.lstrip())
        in_code = not is_blank and leading >= 4 and (previous_blank or in_code)
        if not in_code and not is_blank:
            body = escape_text(body)
        line.text = indent + marker + body
        previous_blank = is_blank


def comment_block_end(lines, i):
    """The last line of the plain comment block starting at lines[i]."""
    indent = lines[i].plain.group(1)
    j = i
    while j + 1 < len(lines) and lines[j + 1].plain and lines[j + 1].plain.group(1) == indent:
        j += 1
    return j


def is_declaration(line, depth):
    return not line.blank and not line.plain and not line.preprocessor and line.depth == depth and line.code.strip()


def declaration_kind(head):
    """"function", "alias" or "variable", for the code of a declaration."""
    head = strip_template_prefix(head)
    if re.match(r"(using|typedef)\b", head):
        return "alias"
    head = re.sub(r"\boperator\b[^(]*", "operator", head)
    match = re.search(r"[(={;]", head)
    return "function" if match and match.group() == "(" else "variable"


def run_end(lines, start, depth):
    """The last line of the run of declarations that begins at lines[start],
    and whether the run is one member group: several functions or several
    type aliases. A comment above variables is read as the first one's
    alone, and a run holding a class is no group."""
    heads = []
    groupable = True
    j = start
    k = start
    while k < len(lines):
        line = lines[k]
        if line.depth == depth and line.code.lstrip().startswith("}"):
            break
        if line.depth > depth or (line.depth == depth and not line.starts_statement and is_declaration(line, depth)):
            if line.depth == depth:
                heads[-1] += " " + line.code
            j = k
        elif is_declaration(line, depth) and line.starts_statement and not ACCESS_LABEL.match(line.text):
            if line.defines_scope:
                groupable = False
                if heads:
                    break
            heads.append(line.code)
            j = k
        else:
            break
        k += 1
    kinds = {declaration_kind(head) for head in heads}
    return j, groupable and len(heads) > 1 and len(kinds) == 1 and "variable" not in kinds


def append_to_code(line, text):
    """Appends `text` after the code of a line, before its trailing comment."""
    if line.trailing >= 0:
        code = line.text[: line.trailing].rstrip()
        line.text = code + " " + text + line.text[len(code) :]
    else:
        line.text = line.text.rstrip() + " " + text


def open_group(lines, first):
    """Opens a member group before the comment block at lines[first]."""
    previous = lines[first - 1] if first > 0 else None
    if previous is not None and previous.blank:
        previous.text = "/**@{*/"
    elif previous is not None and previous.code.strip() and not previous.preprocessor:
        append_to_code(previous, "/**@{*/")
    else:
        indent = lines[first].plain.group(1)
        lines[first].text = indent + "/**@{*/ " + lines[first].text[len(indent) :]


def close_group(lines, last):
    """Closes a member group after the declaration ending at lines[last]. A
    trailing `///<` there becomes a `/**< */` block, so that the marker
    can follow it on the line."""
    line = lines[last]
    following = lines[last + 1] if last + 1 < len(lines) else None
    if line.trailing < 0:
        append_to_code(line, "/**@}*/")
    elif following is not None and following.plain and len(following.plain.group(1)) == line.trailing:
        while following.plain and len(following.plain.group(1)) == line.trailing:
            last += 1
            following = lines[last + 1]
        following.text = "/**@}*/ " + following.text
    else:
        code, comment = line.text[: line.trailing], line.text[line.trailing :]
        if comment.startswith("///<"):
            comment = "/**<" + comment[4:].replace("*/", "*\\/") + " */"
        line.text = code + comment + " /**@}*/"


def filter_header(texts):
    lines = analyse(texts)

    groups = []
    i = 0
    if lines and lines[0].plain:
        end = comment_block_end(lines, 0)
        doc_lines(lines, 0, end, "///")
        lines[end].text += " \\file"
        i = end + 1

    while i < len(lines):
        line = lines[i]
        if line.plain and line.scope != "body":
            end = comment_block_end(lines, i)
            after = lines[end + 1] if end + 1 < len(lines) else None
            documents = after is not None and (
                (is_declaration(after, line.depth) and after.starts_statement and not ACCESS_LABEL.match(after.text))
                or after.text.lstrip().startswith("#define")
            )
            forward = end + 1
            while forward < len(lines) and FORWARD_DECLARATION.match(lines[forward].text):
                forward += 1
            if forward > end + 1 and forward < len(lines) and is_declaration(lines[forward], line.depth):
                # Forward declarations of nested classes ahead of the run say
                # nothing themselves: they move above the block, which then
                # documents the members below them.
                moved = lines[end + 1 : forward]
                lines[i + len(moved) : forward] = lines[i : end + 1]
                lines[i : i + len(moved)] = moved
                i += len(moved)
                end = forward - 1
                after = lines[end + 1]
            if documents:
                doc_lines(lines, i, end, "///")
                if not after.preprocessor:
                    last, grouped = run_end(lines, end + 1, line.depth)
                    if grouped:
                        groups.append((i, last))
            i = end + 1
            continue
        if line.trailing >= 0 and line.scope in ("namespace", "class", "enum"):
            code = line.code.strip()
            member = code.endswith((",", ";")) or (line.scope == "enum" and re.match(r"^\w+(\s*=.*)?$", code))
            column = line.trailing
            if member and not code.startswith("}") and PLAIN_COMMENT.match(line.text[column:]):
                line.plain = PLAIN_COMMENT.match(line.text[column:])
                text = line.text
                doc_lines(lines, i, i, "///<")
                line.text = text[:column] + line.text
                j = i + 1
                while j < len(lines) and lines[j].plain and len(lines[j].plain.group(1)) == column:
                    doc_lines(lines, j, j, "///<")
                    j += 1
                i = j
                continue
        i += 1

    # Member groups go in last, as they move the trailing comments. The
    # markers stay out of the documentation's own lines, where Doxygen would
    # split a block in two.
    for first, last in groups:
        open_group(lines, first)
        close_group(lines, last)
    return [line.text for line in lines]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        texts = f.read().split("\n")
    sys.stdout.write("\n".join(filter_header(texts)))


if __name__ == "__main__":
    main()
