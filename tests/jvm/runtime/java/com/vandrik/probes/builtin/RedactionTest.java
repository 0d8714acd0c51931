package com.vandrik.probes.builtin;

import jvmtest.Check;

/** What stays of a text, and what does not. */
public final class RedactionTest {
    private static final String[][] SQL = {
            {"select * from t where a = 'x' and b=5", "select * from t where a = ? and b=?"},
            {"select t1.c2 from t1 where x in (1, -2.5e-3, 0xFF, .5)",
             "select t1.c2 from t1 where x in (?, -?, ?, ?)"},
            {"insert into t values ('it''s', N'n', null, true, ?)",
             "insert into t values (?, N?, null, true, ?)"},
            {"x = :name and y = :1 and z = $2 and w = ?3 limit 10",
             "x = :name and y = :1 and z = $2 and w = ?3 limit ?"},
            // An escape to some, the end to others: all up to the last quote goes.
            {"a = 'C:\\' and b = 'secret' or c", "a = ? or c"},
            {"a = 'it\\'s secret' or c", "a = ? or c"},
            {"a = 'unclosed secret", "a = ?"},
            // A name to most, a text to MySQL.
            {"select \"Name\" from \"T\" where \"A\" = \"secret\"",
             "select \"Name\" from \"T\" where \"A\" = ?"},
            {"insert into \"T\" (\"A\") values (\"secret\", \"two\")",
             "insert into \"T\" (\"A\") values (?, ?)"},
            {"select $$secret$$, $tag$it's$tag$, 1", "select ?, ?, ?"},
            {"select q'[it's secret]' from dual", "select ? from dual"},
            {"select /*+ index(t) */ 1 /* user 77 */ -- of anna\nfrom t",
             "select /*+ index(t) */ ? /*?*/ --?\nfrom t"},
            {"call p(1)", "call p(?)"},
            {"", ""},
    };

    private static final String[][] QUERIES = {
            {"card=4711&name=a%20b", "card=?&name=?"},
            {"a=1;b=", "a=?;b=?"},
            {"token", "?"},
            {"a==b&&c", "a=?&&?"},
            {"", ""},
    };

    private static final String[][] URIS = {
            {"/shop/cart", "/shop/cart"},
            {"/shop;jsessionid=ABC/cart;v=1", "/shop;jsessionid=?/cart;v=?"},
            {"/page.jsp?card=1", "/page.jsp?card=?"},
    };

    private static final String[][] DATABASES = {
            {"jdbc:h2:mem:t;USER=sa;PASSWORD=x;MODE=Oracle",
             "jdbc:h2:mem:t;USER=?;PASSWORD=?;MODE=Oracle"},
            {"jdbc:postgresql://host:5432/db?user=a&password=b&ssl=true",
             "jdbc:postgresql://host:5432/db?user=?&password=?&ssl=true"},
            {"jdbc:mysql://anna:secret@host/db", "jdbc:mysql://?@host/db"},
            {"jdbc:oracle:thin:scott/tiger@host:1521:x", "jdbc:oracle:thin:?@host:1521:x"},
            {"jdbc:oracle:thin:@//host:1521/x", "jdbc:oracle:thin:@//host:1521/x"},
    };

    private RedactionTest() {
    }

    private interface Masker {
        String mask(String text);
    }

    private static void check(String[][] rows, Masker masker) {
        for (String[] row : rows) {
            Check.equal(masker.mask(row[0]), row[1], row[0]);
        }
    }

    static void testWhatUsersHaveEnteredGoesAndNamesStay() {
        check(SQL, Redaction::maskSql);
        check(QUERIES, Redaction::maskQuery);
        check(URIS, Redaction::maskUri);
        check(DATABASES, Redaction::maskCredentials);
    }

    static void testOfLongTextsTheHeadIsKept() {
        char[] values = new char[100000];
        java.util.Arrays.fill(values, '7');
        String head = "insert into t values (";
        String sql = head + new String(values) + ")";
        Check.equal(Redaction.sql(sql),
                    sql.substring(0, Texts.MAX_LENGTH) + "... (100023 characters)", "statement");
        JdbcObjects.Statement statement = new JdbcObjects.Statement(null, false, 0);
        statement.addToBatch("delete from t");
        for (int i = 0; i < 100; i++) {
            statement.addToBatch(sql);
        }
        String batch = statement.takeBatch();
        Check.equal(batch.substring(Texts.MAX_LENGTH), "... (10002513 characters)", "end of batch");
        Check.equal(batch.substring(0, 15 + head.length()), "delete from t;\n" + head, "its begin");
        Check.equal(statement.takeBatch(), "", "the next batch");
    }
}
