// Texts made of one statement shape repeated: long chains of work for the
// optimizer's cycles, and the shapes whose compile must stay linear in the
// length of the text. "#" in a shape stands for the number of the copy.
#pragma once
#include <string>

struct IcShape {
  const char* name;
  const char* head;  // once, before the copies
  const char* copy;  // repeated
  const char* tail;  // once, after them
  int fewer = 1;     // a text of n copies has n / fewer of them (for the unroll budget)
};

inline constexpr IcShape kIcShapes[] = {
    // name                head                         copy                                                     tail
    {"if_never_set",       "",                          "if (x) { x = 1; }\n",                                   ""},
    {"goto_next",          "",                          "goto L#; L#:\n",                                        ""},
    {"ifs_decided",        "x = 0;\n",                  "if (x) { print #; }\n",                                 "print x;\n"},
    {"else_if_chain",      "a = inputInt();\n",         "if (a == #) { b = #; } else ",                         "{ b = 0; } print b;\n"},
    {"known_else_if",      "a = 7;\n",                  "if (a == #) { b = #; } else ",                         "{ b = 0; } print b;\n"},
    {"loops_skipped",      "n = 0;\n",                  "unroll(2) for (i = 0; i < n; i++) { s = s + i; }\n",  "print s;\n", 10},
    {"loops",              "",                          "for (i = 0; i < 3; i++) { s = s + i * #; }\n",         "print s;\n"},
    {"nested_blocks",      "a = inputInt();\n",         "if (a > #) { a = a - 1; if (a < #) { a = a + 2; } }\n", "print a;\n"},
    {"long_expression",    "a = inputInt(); s = 0;\n",  "s = s + a * # - (a & #) + (s >> 3);\n",                "print s;\n"},
    {"arrays",             "",                          "int ar#[4]; ar#[1] = #; s = s + ar#[1];\n",            "print s;\n"},
    {"distinct_names",     "",                          "v# = #; w# = v# + 1;\n",                               "print w1;\n"},
    {"backward_gotos",     "",                          "c# = 0; B#: c# = c# + 1; if (c# < 3) goto B#;\n",      "print c1;\n"},
    {"dead_endless_loops", "",                          "if (0) { E#: goto E#; }\n",                            ""},
    {"unrolled",           "",                          "unroll(3) for (i = 0; i < 5; i++) { s = s + i; }\n",  "print s;\n", 10},
    {"regvar",             "regVar(0, a, b); a = inputInt();\n", "b = b + a * #; if (b > #) { b = b - a; }\n",    "print b;\n"},
    {"spaghetti",          "",                          "goto S#; B#: print #; goto E#; S#: goto B#; E#:\n",     ""},
    {"known_chain",        "x = 5;\n",                  "y# = x + #; if (y# > 1000) { x = y#; }\n",             "print x;\n"},
    {"kept_stores",        "",                          "x = inputInt(); if (x > #) { y = x; }\n",              "print y;\n"},
    {"dead_stores",        "a = inputInt();\n",         "y = a + #;\n",                                         "print y;\n"},
};

// The text of a shape with n copies (n / s.fewer).
inline std::string shapeText(const IcShape& s, int n) {
  std::string text = s.head;
  for (int i = 1; i <= n / s.fewer; i++) {
    for (const char* c = s.copy; *c; c++) {
      if (*c == '#') {
        text += std::to_string(i);
      } else {
        text += *c;
      }
    }
  }
  return text + s.tail;
}
