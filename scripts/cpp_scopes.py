#!/usr/bin/env python3
"""A rough reader of C++ source for the tree's scripts: comments and literals blanked out, and
each brace-delimited scope classified as a namespace, a class (with its access sections), a
function body or a block inside one. Heuristic by design: it reads the code of this tree, not
every C++ program.

    from cpp_scopes import read_scopes
    source = read_scopes(path)   # .text (blanked), .functions [Function], .line_of(pos)
"""
import bisect
import re

KEYWORDS_BEFORE_PAREN = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype",
                         "alignof", "static_assert", "noexcept", "requires", "throw", "new",
                         "delete", "defined", "alignas", "co_return", "operator"}


def blank(text):
    """The text with comments, string and character literals replaced by spaces (newlines
    kept), so that positions and lines stay as they were."""
    out = list(text)
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out[i:j] = " " * (j - i)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out[i:j] = [ch if ch == "\n" else " " for ch in text[i:j]]
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out[i + 1:j] = [ch if ch == "\n" else " " for ch in text[i + 1:j]]
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out[i + 1:j] = " " * (j - i - 1)
            i = j + 1
        else:
            i += 1
    return "".join(out)


class Function:
    def __init__(self, name, qualified, start, body, end):
        self.name = name            # the last identifier before the parameter list
        self.qualified = qualified  # as written, e.g. "TQoPEImage::CheckHeader"
        self.start = start          # position where the signature starts
        self.body = body            # position of the opening brace
        self.end = end              # position of the closing brace


class Source:
    def __init__(self, path, text):
        self.path = path
        self.text = text
        self.functions = []
        self.classes = []  # (name, open, close, [(position, access)])
        self._lines = [m.start() for m in re.finditer("\n", text)]

    def line_of(self, pos):
        return bisect.bisect_right(self._lines, pos - 1) + 1

    def function_at(self, pos):
        """The innermost function whose body holds pos, or None."""
        best = None
        for f in self.functions:
            if f.body < pos < f.end and (best is None or f.body > best.body):
                best = f
        return best


QUALIFIED = re.compile(r"((?:[A-Za-z_]\w*\s*::\s*)*~?[A-Za-z_]\w*)\s*(?:<[^<>()]*>)?\s*\($")


def _function_name(header):
    """(name, qualified) of a function header ending before its body, or None."""
    depth = 0
    # The parameter list: the first '(' at depth 0 that follows a name.
    for m in re.finditer(r"[()]", header):
        if m.group() == "(":
            if depth == 0:
                before = header[:m.start() + 1]
                q = QUALIFIED.search(before)
                if q:
                    qualified = re.sub(r"\s+", "", q.group(1))
                    name = qualified.split("::")[-1]
                    if name not in KEYWORDS_BEFORE_PAREN and not name.isupper():
                        return name, qualified
            depth += 1
        else:
            depth -= 1
    return None


def read_scopes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        raw = f.read()
    text = blank(raw)
    # Preprocessor lines say nothing about scopes.
    text = re.sub(r"(?m)^[ \t]*#(?:[^\n\\]|\\\n|\\.)*", lambda m: re.sub(r"[^\n]", " ", m.group()),
                  text)
    source = Source(path, text)
    stack = []  # (kind, position, header start, name info)
    last_break = 0  # just after the last ';', '{' or '}' at this level
    for m in re.finditer(r"[{};]", text):
        c, pos = m.group(), m.start()
        if c == ";":
            last_break = pos + 1
            continue
        if c == "{":
            header = text[last_break:pos]
            inside = [k for k, *_ in stack]
            if "function" in inside:
                kind = "block"
            elif re.search(r"\bnamespace\b", header) or re.search(r'\bextern\s*$', header):
                kind = "namespace"
            elif re.match(r"\s*(?:template\s*<.*>\s*)?(?:class|struct|union|enum)\b", header,
                          re.S) and "(" not in header.split(":")[0]:
                kind = "class"
            elif ")" in header and not re.search(r"=\s*$", header):
                kind = "function"
            else:
                kind = "block"
            info = None
            if kind == "function":
                info = _function_name(header)
                if info is None:
                    kind = "block"
            if kind == "class":
                cm = re.match(r"\s*(?:template\s*<.*>\s*)?(class|struct|union|enum)\s+"
                              r"(?:class\s+)?(\w+)?", header, re.S)
                info = (cm.group(2) or "", cm.group(1))
            stack.append((kind, pos, last_break + len(header) - len(header.lstrip()), info))
            last_break = pos + 1
            continue
        # '}'
        if stack:
            kind, open_pos, start, info = stack.pop()
            if kind == "function":
                source.functions.append(Function(info[0], info[1], start, open_pos, pos))
            elif kind == "class":
                source.classes.append((info[0], info[1], open_pos, pos))
        last_break = pos + 1
    return source
