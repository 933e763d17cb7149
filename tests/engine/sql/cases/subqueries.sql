# IN and EXISTS subqueries under SQL's rules for Null. c.v and o.cid hold
# Nulls, o.cid a key twice and one no c has; o.f the integers of c.v as
# floats, and 2.5; p.s small integers and a Null.

setup
CREATE TABLE c (id INTEGER NOT NULL, v INTEGER, name VARCHAR(10), PRIMARY KEY (id));
CREATE TABLE o (id INTEGER NOT NULL, cid INTEGER, amt INTEGER, f FLOAT, name VARCHAR(10),
  PRIMARY KEY (id));
@disk CREATE INDEX o_cid ON o (cid);
INSERT INTO c VALUES (1, 1, 'a');
INSERT INTO c VALUES (2, 2, 'b');
INSERT INTO c VALUES (3, 3, 'C');
INSERT INTO c VALUES (4, NULL, 'd');
INSERT INTO c VALUES (5, 5, NULL);
INSERT INTO o VALUES (1, 1, 10, 1.0, 'A');
INSERT INTO o VALUES (2, 1, 3, 2.5, 'b');
INSERT INTO o VALUES (3, 2, 7, NULL, 'x');
INSERT INTO o VALUES (4, NULL, 8, 3.0, NULL);
INSERT INTO o VALUES (5, 9, 2, 2.0, 'c');
INSERT INTO o VALUES (6, 3, 1, 5.0, 'c');
CREATE TABLE p (id INTEGER NOT NULL, s SMALLINT, PRIMARY KEY (id));
INSERT INTO p VALUES (1, 1);
INSERT INTO p VALUES (2, 3);
INSERT INTO p VALUES (3, NULL);
INSERT INTO p VALUES (4, 9)

# The set holds 1, 2 and Null: 3 and 5 are not found, so unknown.
query set
SELECT id FROM c WHERE v IN (SELECT cid FROM o WHERE amt > 5)
----
1
2

query set
SELECT id FROM c WHERE v NOT IN (SELECT cid FROM o WHERE amt > 5)
----

query set
SELECT id FROM c WHERE v NOT IN (SELECT cid FROM o WHERE cid IS NOT NULL)
----
5

query set
SELECT id FROM c WHERE id IN (SELECT cid FROM o)
----
1
2
3

query set
SELECT id FROM c WHERE NOT (id IN (SELECT cid FROM o WHERE cid IS NOT NULL))
----
4
5

# An empty subquery: IN is false and NOT IN true, for a Null too.
query set
SELECT id FROM c WHERE v IN (SELECT cid FROM o WHERE amt > 100)
----

query set
SELECT id FROM c WHERE v NOT IN (SELECT cid FROM o WHERE amt > 100)
----
1
2
3
4
5

# Integers against floats and texts against texts: compared as before.
query set
SELECT id FROM c WHERE v IN (SELECT f FROM o)
----
1
2
3
5

query set
SELECT id FROM c WHERE v NOT IN (SELECT f FROM o WHERE f IS NOT NULL)
----

query set
SELECT id FROM c WHERE name IN (SELECT name FROM o)
----
2

query set
SELECT id FROM c WHERE name NOT IN (SELECT name FROM o WHERE name IS NOT NULL)
----
1
3
4

# Correlated IN stays per row.
query set
SELECT id FROM c WHERE id IN (SELECT cid FROM o WHERE o.amt > c.v)
----
1
2

# EXISTS through the index on o.cid (on disk), and through a column without one.
query set
SELECT id FROM c WHERE EXISTS (SELECT id FROM o WHERE o.cid = c.id AND o.amt > 5)
----
1
2

query set
SELECT id FROM c WHERE NOT EXISTS (SELECT id FROM o WHERE o.cid = c.id AND o.amt > 5)
----
3
4
5

query set
SELECT id FROM c WHERE EXISTS (SELECT id FROM o WHERE o.f = c.v)
----
1
2
3
5

query set
SELECT id FROM c WHERE NOT EXISTS (SELECT id FROM o WHERE o.f = c.v)
----
4

query set
SELECT id FROM c WHERE EXISTS (SELECT id FROM o WHERE o.cid = c.id AND o.name = 'b')
----
1

# The kept rows of a correlated subquery: the outer value changes from
# row to row and is Null for c 4; either side of the term, a field
# without qualifier, a second outer value, and a nested subquery.
query set
SELECT id FROM c WHERE EXISTS (SELECT id FROM o WHERE o.cid = c.v)
----
1
2
3

query set
SELECT id FROM c WHERE NOT EXISTS (SELECT id FROM o WHERE c.v = o.cid)
----
4
5

query set
SELECT id FROM c WHERE EXISTS (SELECT id FROM o WHERE cid = c.id AND amt > c.v)
----
1
2

query set
SELECT id FROM c WHERE EXISTS (SELECT id FROM o WHERE o.cid = c.id AND EXISTS (SELECT id FROM c c2 WHERE c2.id = o.amt))
----
1
3

# An aggregate has its one row whatever the rows; a group needs them.
query set
SELECT id FROM c WHERE EXISTS (SELECT COUNT(*) FROM o WHERE o.cid = c.id)
----
1
2
3
4
5

query set
SELECT id FROM c WHERE EXISTS (SELECT cid FROM o WHERE o.cid = c.id GROUP BY cid)
----
1
2
3

# Not correlated.
query set
SELECT id FROM c WHERE EXISTS (SELECT id FROM o WHERE amt > 9)
----
1
2
3
4
5

query set
SELECT id FROM c WHERE EXISTS (SELECT id FROM o WHERE amt > 100)
----

# The values of an IN subquery of one integer column are read off its
# planned rows, and an integer field is looked up among them as stored: a
# field that a LEFT JOIN extends with Null, small integers on either side
# and Nulls among the values still give the rows of SQL's rules.
# The joined rows' amounts: 10, 3, 7, 1, and Null for c 4 and 5.
query set
SELECT c.id FROM c LEFT JOIN o ON o.cid = c.id WHERE o.amt IN (SELECT id FROM p)
----
1
3

query set
SELECT c.id FROM c LEFT JOIN o ON o.cid = c.id WHERE o.amt NOT IN (SELECT id FROM p)
----
1
2

# p.s holds 1, 3, 9 and Null; c.v 1, 2, 3, 5 and Null.
query set
SELECT id FROM c WHERE v IN (SELECT s FROM p)
----
1
3

query set
SELECT id FROM c WHERE v NOT IN (SELECT s FROM p WHERE s IS NOT NULL)
----
2
5

query set
SELECT id FROM p WHERE s IN (SELECT v FROM c)
----
1
2

query set
SELECT id FROM p WHERE s NOT IN (SELECT v FROM c WHERE v IS NOT NULL)
----
4

query set
SELECT id FROM p WHERE s IN (SELECT v FROM c WHERE v > 100)
----

query set
SELECT id FROM p WHERE s NOT IN (SELECT v FROM c WHERE v > 100)
----
1
2
3
4

# An outer value other than an integer is compared as before: o.f holds
# 1.0, 2.5, Null, 3.0, 2.0 and 5.0, found among the keys of c but for 2.5
# and Null.
query set
SELECT id FROM o WHERE EXISTS (SELECT id FROM c WHERE c.id = o.f)
----
1
4
5
6
