#!/usr/bin/env python3
"""docs/doc_comments.py, the filter that hands the headers' plain comments
to Doxygen: what becomes documentation, what stays a comment, what is
escaped; and, on every public header, that code and line numbers stay as
they were.

Usage: doc_comments_test.py INCLUDE_DIR
"""

import pathlib
import re
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "docs"))
import doc_comments  # noqa: E402

INCLUDE_DIR = None


def filtered(text):
    return "\n".join(doc_comments.filter_header(text.split("\n")))


class Readings(unittest.TestCase):
    # (what, header, filtered header)
    CASES = [
        (
            "the opening comment documents the file",
            "// What this header holds.\n//\n// More.\n#ifndef A_H\n",
            "/// What this header holds.\n///\n/// More. \\file\n#ifndef A_H\n",
        ),
        (
            "a block right above a declaration documents it",
            "namespace kiv {\n\n// Says what f does.\nvoid f();\n}\n",
            "namespace kiv {\n\n/// Says what f does.\nvoid f();\n}\n",
        ),
        (
            "a block followed by a blank line stays a comment",
            "namespace kiv {\n\n// A note on what follows.\n\nvoid f();\n}\n",
            "namespace kiv {\n\n// A note on what follows.\n\nvoid f();\n}\n",
        ),
        (
            "a block above a run of declarations documents the run as a group",
            "namespace kiv {\n\n// Both forms.\nvoid f(int);\nvoid f(long);\n\nvoid g();\n}\n",
            "namespace kiv {\n/**@{*/\n/// Both forms.\nvoid f(int);\nvoid f(long); /**@}*/\n\nvoid g();\n}\n",
        ),
        (
            "operators and type aliases group as well",
            "struct s {\n    // Types.\n    using a = int;\n    using b = long;\n"
            "    // Compares.\n    friend bool operator==(s, s);\n    friend bool operator!=(s, s);\n};\n",
            "struct s { /**@{*/\n    /// Types.\n    using a = int;\n    using b = long; /**@}*/ /**@{*/\n"
            "    /// Compares.\n    friend bool operator==(s, s);\n    friend bool operator!=(s, s); /**@}*/\n};\n",
        ),
        (
            "a block above variables documents the first alone",
            "struct o {\n    // The bound.\n    int a = 1;\n    int b{2};\n};\n",
            "struct o {\n    /// The bound.\n    int a = 1;\n    int b{2};\n};\n",
        ),
        (
            "a run ends at the next comment",
            "struct s {\n    // One.\n    int a() const { return 1; }\n    // Two.\n    int b() const;\n};\n",
            "struct s {\n    /// One.\n    int a() const { return 1; }\n    /// Two.\n    int b() const;\n};\n",
        ),
        (
            "trailing comments document enumerators, continuations included",
            "enum class e {\n    a,  // the first\n    b   // the second,\n        // at length\n};\n",
            "enum class e {\n    a,  ///< the first\n    b   ///< the second,\n        ///< at length\n};\n",
        ),
        (
            "a trailing comment documents a member",
            "struct s {\n    int n;  // how many\n};\n",
            "struct s {\n    int n;  ///< how many\n};\n",
        ),
        (
            "comments inside function bodies stay comments",
            "namespace kiv {\n// Does g.\ninline void g() {\n    // step one\n    h();  // and h\n}\n}\n",
            "namespace kiv {\n/// Does g.\ninline void g() {\n    // step one\n    h();  // and h\n}\n}\n",
        ),
        (
            "a closing brace or a namespace's end is no member",
            "namespace kiv {\nint n;\n}  // namespace kiv\n",
            "namespace kiv {\nint n;\n}  // namespace kiv\n",
        ),
        (
            "a class head over several lines opens a class, not a body",
            "template <typename T>\nstruct c<T,\n         int> {\n    int n;  // a member\n};\n",
            "template <typename T>\nstruct c<T,\n         int> {\n    int n;  ///< a member\n};\n",
        ),
        (
            "forward declarations ahead of a run move above its block",
            "class v {\n    // The elements.\n    class it;\n    it begin() const;\n    it end() const;\n};\n",
            "class v {\n    class it; /**@{*/\n    /// The elements.\n    it begin() const;\n    it end() const; /**@}*/\n};\n",
        ),
        (
            "a group closing on a trailing comment keeps that comment the member's",
            "struct s {\n    // Kinds.\n    bool a();\n    bool b();  // \"b\"\n\n};\n",
            'struct s { /**@{*/\n    /// Kinds.\n    bool a();\n    bool b();  /**< "b" */ /**@}*/\n\n};\n',
        ),
        (
            "markup is escaped, code, quotes and code blocks are not",
            "// Shows <none>, \\xNN, #1, a & b, --x, `a<b>` and \"<i>\".\n//\n//     x = <y> & #z;\nvoid f();\n",
            "/// Shows \\<none\\>, \\\\xNN, \\#1, a \\& b, \\--x, `a<b>` and \"<i>\".\n///\n///     x = <y> & #z;"
            " \\file\nvoid f();\n",
        ),
        (
            "existing documentation comments are left alone",
            "namespace kiv {\n/// Already <b>doc</b>.\nint n;  ///< also\n}\n",
            "namespace kiv {\n/// Already <b>doc</b>.\nint n;  ///< also\n}\n",
        ),
        (
            "a block above a macro documents it",
            "namespace kiv {}\n\n// Lists fields.\n#define F(x) x\n",
            "namespace kiv {}\n\n/// Lists fields.\n#define F(x) x\n",
        ),
    ]

    def test_readings(self):
        for what, header, expected in self.CASES:
            with self.subTest(what):
                self.assertEqual(filtered(header), expected)


MARKERS = re.compile(r" ?/\*\*@[{}]\*/ ?")


class PublicHeaders(unittest.TestCase):
    def test_code_and_lines_stay(self):
        headers = sorted(pathlib.Path(INCLUDE_DIR).rglob("*.h"))
        self.assertTrue(headers, f"no headers in {INCLUDE_DIR}")
        for header in headers:
            with self.subTest(header.name):
                before = header.read_text(encoding="utf-8").split("\n")
                after = doc_comments.filter_header(list(before))
                self.assertEqual(len(after), len(before), "a line was added or lost")
                self.assertEqual(code_of(after), code_of(before))


def code_of(lines):
    """The code of each line, without the group markers; forward class
    declarations, which may move above a comment block, apart."""
    code, forward = [], []
    for number, line in enumerate(lines, 1):
        text = doc_comments.split_code(MARKERS.sub(" ", line))[0].strip()
        if doc_comments.FORWARD_DECLARATION.match(text):
            forward.append(text)
        elif text:
            code.append((number, text))
    return code, sorted(forward)


if __name__ == "__main__":
    INCLUDE_DIR = sys.argv.pop(1)
    unittest.main()
