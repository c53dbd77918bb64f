// Access operators as function calls. Each expression is read with Access's
// precedence (highest first):
//   COLLATE (SQLite), || -> ->> (SQLite), ^, unary - + ~, * / % , \, Mod,
//   + -, & and SQLite's | << >>
// and every Access operator becomes a call of the connection's access_*
// function with its two operands, so SQLite's own precedence and meaning
// (& is bitwise there, / of two integers truncates, + never joins text)
// cannot apply. SQLite's operators (||, %, |, <<, >>) are left as written.
// Keywords such as AND, OR, NOT, comparisons, IS, IN, LIKE, BETWEEN, THEN end
// an expression; everything that is not an operand or an operator passes
// through unchanged. An & or \ or ^ that is not between two operands is
// refused rather than passed to SQLite.
#include <algorithm>

#include "dialect_passes.h"

namespace db_odbc {

namespace {

constexpr int kCollatePrecedence = 12;
constexpr int kUnaryOperandPrecedence = 10;  // -a^b is -(a^b), as in Access
constexpr int kMaxDepth = 400;               // nesting beyond this is refused

struct Operator {
  int precedence = -1;        // -1: not a binary operator
  const char* function = nullptr;  // null: SQLite's own, kept as written
};

// Words that end an expression, or stand where no operand can (a following
// - or + is then unary).
bool IsBoundaryWord(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "SELECT",    "FROM",      "WHERE",     "GROUP",     "BY",         "HAVING",    "ORDER",    "LIMIT",
      "OFFSET",    "AND",       "OR",        "NOT",       "AS",         "ON",        "USING",    "JOIN",
      "INNER",     "LEFT",      "RIGHT",     "FULL",      "OUTER",      "CROSS",     "NATURAL",  "UNION",
      "ALL",       "EXCEPT",    "INTERSECT", "DISTINCT",  "IS",         "IN",        "LIKE",     "GLOB",
      "REGEXP",    "MATCH",     "BETWEEN",   "ESCAPE",    "WHEN",       "THEN",      "ELSE",     "END",
      "ASC",       "DESC",      "SET",       "VALUES",    "INTO",       "INSERT",    "UPDATE",   "DELETE",
      "REPLACE",   "DEFAULT",   "CHECK",     "CONSTRAINT", "PRIMARY",   "UNIQUE",    "REFERENCES", "FOREIGN",
      "COLLATE",   "NULLS",     "FILTER",    "OVER",      "WINDOW",     "PARTITION", "RETURNING", "ISNULL",
      "NOTNULL",   "CREATE",    "TABLE",     "VIEW",      "INDEX",      "TRIGGER",   "DROP",     "ALTER",
      "ADD",       "COLUMN",    "RENAME",    "TO",        "IF",         "WITH",      "RECURSIVE", "BEGIN",
      "COMMIT",    "ROLLBACK",  "TRANSACTION", "PRAGMA",  "EXPLAIN",    "ATTACH",    "DETACH",   "VACUUM",
      "ANALYZE",   "REINDEX",   "ABORT",     "FAIL",      "IGNORE",     "TOP",       "ROWS",     "RANGE",
      "GROUPS",    "UNBOUNDED", "PRECEDING", "FOLLOWING", "EXCLUDE",    "DO",        "CONFLICT",
  };
  for (std::string_view k : kWords) {
    if (EqualsIgnoreCase(w, k)) return true;
  }
  return false;
}

// Boundary words that are also functions when a '(' follows them.
bool IsFunctionWord(std::string_view w) {
  return EqualsIgnoreCase(w, "REPLACE") || EqualsIgnoreCase(w, "LEFT") || EqualsIgnoreCase(w, "RIGHT");
}

class Translator {
 public:
  explicit Translator(const std::vector<SqlToken>& tokens) : t_(tokens) {
    for (size_t i = 0; i < t_.size(); ++i) {
      if (Significant(t_[i])) sig_.push_back(i);
    }
    Match();
  }

  bool Run(std::string* out, Translation* error) {
    if (sig_.empty()) {
      for (const SqlToken& t : t_) out->append(t.text);
      return true;
    }
    // Calls written around operands would pair up with a stray parenthesis,
    // or end up inside a literal that runs to the end of the text.
    if (!balanced_) {
      error->sqlstate = "42000";
      error->message = "Syntax error: unbalanced parentheses";
      return false;
    }
    if (IsUnterminated(Tok(static_cast<int>(sig_.size()) - 1))) {
      error->sqlstate = "42000";
      error->message = "Syntax error: a literal or quoted name has no closing quote";
      return false;
    }
    std::string body = Sequence(0, static_cast<int>(sig_.size()) - 1, 0);
    if (!error_.empty()) {
      error->sqlstate = error_state_;
      error->message = error_;
      return false;
    }
    for (size_t i = 0; i < sig_.front(); ++i) out->append(t_[i].text);
    out->append(body);
    for (size_t i = sig_.back() + 1; i < t_.size(); ++i) out->append(t_[i].text);
    return true;
  }

 private:
  enum class Kind { kAtom, kUnary, kBinary, kPostfix };
  struct Node {
    Kind kind;
    int first, last;  // sig positions
    int op = -1;      // sig position of the operator
    const char* function = nullptr;
    int left = -1, right = -1;  // node indices
    int depth = 1;
  };

  const SqlToken& Tok(int k) const { return t_[sig_[static_cast<size_t>(k)]]; }
  std::string_view Raw(int k) const { return Tok(k).text; }
  std::string Gap(int k) const {
    std::string g;
    for (size_t i = sig_[static_cast<size_t>(k)] + 1; i < sig_[static_cast<size_t>(k) + 1]; ++i) g.append(t_[i].text);
    return g;
  }

  // Pairs each '(' with its ')' and each CASE with its END.
  void Match() {
    match_.assign(sig_.size(), -1);
    std::vector<int> parens;
    std::vector<std::vector<int>> cases(1);
    for (int k = 0; k < static_cast<int>(sig_.size()); ++k) {
      const SqlToken& t = Tok(k);
      if (IsSymbol(t, "(")) {
        parens.push_back(k);
        cases.emplace_back();
      } else if (IsSymbol(t, ")")) {
        if (parens.empty()) {
          balanced_ = false;
          continue;
        }
        match_[static_cast<size_t>(parens.back())] = k;
        parens.pop_back();
        cases.pop_back();
      } else if (IsKeyword(t, "CASE")) {
        cases.back().push_back(k);
      } else if (IsKeyword(t, "END") && !cases.back().empty()) {
        match_[static_cast<size_t>(cases.back().back())] = k;
        cases.back().pop_back();
      }
    }
    if (!parens.empty()) balanced_ = false;
  }
  int MatchOf(int k) const { return match_[static_cast<size_t>(k)]; }

  void Fail(const char* state, std::string message) {
    if (error_.empty()) {
      error_state_ = state;
      error_ = std::move(message);
    }
  }

  Operator OperatorAt(int k) const {
    const SqlToken& t = Tok(k);
    if (t.kind == SqlTokenKind::kWord) {
      if (EqualsIgnoreCase(t.text, "MOD")) return {6, "access_mod"};
      return {};
    }
    if (t.kind != SqlTokenKind::kSymbol) return {};
    const std::string_view s = t.text;
    if (s == "||" || s == "->" || s == "->>") return {11, nullptr};
    if (s == "^") return {10, "access_power"};
    if (s == "*") return {8, "access_times"};
    if (s == "/") return {8, "access_divide"};
    if (s == "%") return {8, nullptr};
    if (s == "\\") return {7, "access_intdiv"};
    if (s == "+") return {5, "access_plus"};
    if (s == "-") return {5, "access_minus"};
    if (s == "&") return {4, "access_concat"};
    if (s == "|" || s == "<<" || s == ">>") return {4, nullptr};
    return {};
  }

  int Add(Node n) {
    nodes_.push_back(n);
    return static_cast<int>(nodes_.size()) - 1;
  }

  // An operand that starts at k: literal, parameter, name (dotted, perhaps
  // a call with FILTER/OVER), parenthesised group, CASE ... END,
  // CAST(...), EXISTS(...), or a unary operator and its operand.
  int Prefix(int k, int limit, int depth) {
    const SqlToken& t = Tok(k);
    if (IsSymbol(t, "-") || IsSymbol(t, "+") || IsSymbol(t, "~")) {
      if (k + 1 > limit) return -1;
      int operand = Expression(k + 1, limit, kUnaryOperandPrecedence, depth + 1);
      if (operand < 0) return -1;
      Node n{Kind::kUnary, k, nodes_[static_cast<size_t>(operand)].last};
      n.right = operand;
      n.depth = nodes_[static_cast<size_t>(operand)].depth + 1;
      return Add(n);
    }
    switch (t.kind) {
      case SqlTokenKind::kString:
      case SqlTokenKind::kNumber:
      case SqlTokenKind::kParameter:
        return Add(Node{Kind::kAtom, k, k});
      default:
        break;
    }
    if (IsSymbol(t, "(")) {
      int m = MatchOf(k);
      if (m < 0 || m > limit) return -1;
      return Add(Node{Kind::kAtom, k, m});
    }
    if (!IsName(t)) return -1;
    if (t.kind == SqlTokenKind::kWord) {
      const bool call_follows = k + 1 <= limit && IsSymbol(Tok(k + 1), "(");
      if (IsKeyword(t, "CASE")) {
        int m = MatchOf(k);
        if (m < 0 || m > limit) return -1;
        return Add(Node{Kind::kAtom, k, m});
      }
      if ((IsKeyword(t, "CAST") || IsKeyword(t, "EXISTS")) && call_follows) {
        int m = MatchOf(k + 1);
        if (m < 0 || m > limit) return -1;
        return Add(Node{Kind::kAtom, k, m});
      }
      if (IsBoundaryWord(t.text) && !(call_follows && IsFunctionWord(t.text))) return -1;
    }
    int e = k;
    // t.c, s.t.c, t.*; CASE and END pair with each other, never name a column.
    while (e + 2 <= limit && IsSymbol(Tok(e + 1), ".") &&
           ((IsName(Tok(e + 2)) && !IsKeyword(Tok(e + 2), "CASE") && !IsKeyword(Tok(e + 2), "END")) ||
            IsSymbol(Tok(e + 2), "*"))) {
      e += 2;
      if (IsSymbol(Tok(e), "*")) return Add(Node{Kind::kAtom, k, e});
    }
    if (e + 1 <= limit && IsSymbol(Tok(e + 1), "(")) {
      int m = MatchOf(e + 1);
      if (m < 0 || m > limit) return -1;
      e = m;
      if (e + 2 <= limit && IsKeyword(Tok(e + 1), "FILTER") && IsSymbol(Tok(e + 2), "(")) {
        int f = MatchOf(e + 2);
        if (f < 0 || f > limit) return -1;
        e = f;
      }
      if (e + 2 <= limit && IsKeyword(Tok(e + 1), "OVER")) {
        if (IsSymbol(Tok(e + 2), "(")) {
          int o = MatchOf(e + 2);
          if (o < 0 || o > limit) return -1;
          e = o;
        } else if (IsName(Tok(e + 2))) {
          e += 2;
        }
      }
    }
    return Add(Node{Kind::kAtom, k, e});
  }

  int Expression(int k, int limit, int min_precedence, int depth) {
    if (depth > kMaxDepth) {
      Fail("42000", "Syntax error: the statement is nested too deeply");
      return -1;
    }
    int left = Prefix(k, limit, depth);
    if (left < 0) return -1;
    for (;;) {
      const int p = nodes_[static_cast<size_t>(left)].last + 1;
      if (p > limit) break;
      if (IsKeyword(Tok(p), "COLLATE") && kCollatePrecedence >= min_precedence && p + 1 <= limit && IsName(Tok(p + 1))) {
        Node n{Kind::kPostfix, nodes_[static_cast<size_t>(left)].first, p + 1};
        n.left = left;
        n.depth = nodes_[static_cast<size_t>(left)].depth;
        left = Add(n);
        continue;
      }
      const Operator op = OperatorAt(p);
      if (op.precedence < 0 || op.precedence < min_precedence || p + 1 > limit) break;
      const int right = Expression(p + 1, limit, op.precedence + 1, depth + 1);
      if (right < 0) break;
      Node n{Kind::kBinary, nodes_[static_cast<size_t>(left)].first, nodes_[static_cast<size_t>(right)].last};
      n.op = p;
      n.function = op.function;
      n.left = left;
      n.right = right;
      n.depth = std::max(nodes_[static_cast<size_t>(left)].depth, nodes_[static_cast<size_t>(right)].depth) + 1;
      if (n.depth > kMaxDepth) {
        Fail("42000", "Syntax error: the expression is nested too deeply");
        return -1;
      }
      left = Add(n);
    }
    return left;
  }

  // The text of sig positions [a, b] as a run of expressions and other
  // tokens, each expression translated.
  std::string Sequence(int a, int b, int depth) {
    std::string out;
    if (depth > kMaxDepth) {
      Fail("42000", "Syntax error: the statement is nested too deeply");
      return out;
    }
    int k = a;
    while (k <= b && error_.empty()) {
      int end = k;
      int node = Expression(k, b, 0, depth);
      if (node >= 0) {
        Join(out, Emit(node, depth), StartsWithCall(node));
        end = nodes_[static_cast<size_t>(node)].last;
      } else {
        const SqlToken& t = Tok(k);
        if (IsSymbol(t, "&") || IsSymbol(t, "\\") || IsSymbol(t, "^")) {
          Fail("42000", "Syntax error: the operator " + std::string(t.text) + " needs an operand on each side");
          return out;
        }
        out.append(t.text);
      }
      if (end < b) out += Gap(end);
      k = end + 1;
    }
    return out;
  }

  // Whether the node's text begins with the name of an access_* call.
  bool StartsWithCall(int index) const {
    for (;;) {
      const Node& n = nodes_[static_cast<size_t>(index)];
      if (n.kind == Kind::kBinary && n.function != nullptr) return true;
      if (n.kind == Kind::kAtom || n.kind == Kind::kUnary) return false;
      index = n.left;
    }
  }

  // Appends an expression's text; one that begins with a call is kept apart
  // from what is written right before it when the two would read as one
  // token.
  static void Join(std::string& out, const std::string& piece, bool call) {
    if (call && !out.empty()) {
      const char last = out.back();
      // A word, or a marker's lead character (@name, :name): the call's name
      // would join it.
      if (IsWordByte(static_cast<unsigned char>(last)) || last == '@' || last == ':') out.push_back(' ');
    }
    out += piece;
  }

  // An atom's text with the groups inside it translated.
  std::string Atom(int first, int last, int depth) {
    std::string out;
    for (int k = first; k <= last; ++k) {
      const SqlToken& t = Tok(k);
      const int m = MatchOf(k);
      if ((IsSymbol(t, "(") || IsKeyword(t, "CASE")) && m > k && m <= last) {
        out.append(t.text);
        out += Gap(k);
        if (m > k + 1) {
          out += Sequence(k + 1, m - 1, depth + 1);
          out += Gap(m - 1);
        }
        out.append(Raw(m));
        k = m;
      } else {
        out.append(t.text);
      }
      if (k < last) out += Gap(k);
    }
    return out;
  }

  std::string Emit(int index, int depth) {
    // Copies: translating an atom's groups adds nodes, which may move them.
    const Node n = nodes_[static_cast<size_t>(index)];
    switch (n.kind) {
      case Kind::kAtom:
        return Atom(n.first, n.last, depth);
      case Kind::kUnary:
        return std::string(Raw(n.first)) + Gap(n.first) + Emit(n.right, depth + 1);
      case Kind::kPostfix: {
        const Node left = nodes_[static_cast<size_t>(n.left)];
        return Emit(n.left, depth + 1) + Gap(left.last) + Atom(left.last + 1, n.last, depth);
      }
      case Kind::kBinary: {
        const Node left = nodes_[static_cast<size_t>(n.left)];
        if (n.function != nullptr) {
          return std::string(n.function) + "(" + Emit(n.left, depth + 1) + ", " + Emit(n.right, depth + 1) + ")";
        }
        return Emit(n.left, depth + 1) + Gap(left.last) + std::string(Raw(n.op)) + Gap(n.op) + Emit(n.right, depth + 1);
      }
    }
    return {};
  }

  const std::vector<SqlToken>& t_;
  std::vector<size_t> sig_;
  std::vector<int> match_;
  bool balanced_ = true;
  std::vector<Node> nodes_;
  std::string error_state_, error_;
};

}  // namespace

bool TranslateOperators(const std::vector<SqlToken>& tokens, std::string* out, Translation* error) {
  bool any = false;
  for (const SqlToken& t : tokens) {
    if (t.kind == SqlTokenKind::kSymbol && t.text.size() == 1 && std::string_view("&+-*/\\^").find(t.text[0]) != std::string_view::npos) {
      any = true;
    } else if (IsKeyword(t, "MOD")) {
      any = true;
    }
  }
  if (!any) {
    for (const SqlToken& t : tokens) out->append(t.text);
    return true;
  }
  Translator translator(tokens);
  return translator.Run(out, error);
}

}  // namespace db_odbc
