# Unqualified column names that more than one table of the FROM clause
# holds are refused when the statement is prepared, wherever they stand;
# qualified names, names only one table holds, an outer query's name in a
# correlated subquery and the merged columns of USING and NATURAL joins are
# taken.

setup
CREATE TABLE items (id INTEGER NOT NULL, name VARCHAR(10), supplier_id INTEGER, qty INTEGER,
  PRIMARY KEY (id));
CREATE TABLE suppliers (id INTEGER NOT NULL, name VARCHAR(10), city VARCHAR(10),
  PRIMARY KEY (id));
CREATE TABLE stock (supplier_id INTEGER NOT NULL, qty INTEGER, PRIMARY KEY (supplier_id));
INSERT INTO items VALUES (1, 'bolt', 10, 5);
INSERT INTO items VALUES (2, 'nut', 20, 7);
INSERT INTO items VALUES (3, 'gear', 10, 1);
INSERT INTO suppliers VALUES (10, 'Acme', 'Oslo');
INSERT INTO suppliers VALUES (20, 'Bolt Co', 'Rome');
INSERT INTO stock VALUES (10, 100);
INSERT INTO stock VALUES (30, 300)

query error Ambiguous field name : id (i, s)
SELECT id FROM items i JOIN suppliers s ON s.id = i.supplier_id

query error Ambiguous field name : name
SELECT i.id, name FROM items i, suppliers s WHERE s.id = i.supplier_id

query error Ambiguous field name : id
SELECT i.id FROM items i, suppliers s WHERE id = 10

query error Ambiguous field name : id
SELECT i.id FROM items i JOIN suppliers s ON id = i.supplier_id

query error Ambiguous field name : name
SELECT s.city, COUNT(*) FROM items i JOIN suppliers s ON s.id = i.supplier_id GROUP BY name

query error Ambiguous field name : id
SELECT s.id, COUNT(*) FROM items i JOIN suppliers s ON s.id = i.supplier_id GROUP BY id

query error Ambiguous field name : name
SELECT s.id, MAX(i.name) FROM items i JOIN suppliers s ON s.id = i.supplier_id GROUP BY s.id
  HAVING MAX(name) > 'a'

query error Ambiguous field name : name
SELECT i.name, s.name FROM items i JOIN suppliers s ON s.id = i.supplier_id ORDER BY name

query error Ambiguous field name : id (items, suppliers)
SELECT items.id FROM items, suppliers WHERE items.supplier_id = suppliers.id AND id > 1

query error Ambiguous field name : supplier_id
SELECT i.id FROM items i, stock WHERE i.id IN (SELECT id FROM suppliers WHERE id = supplier_id)

statement error Ambiguous field name : supplier_id
UPDATE suppliers SET city = 'Pisa' WHERE id IN (SELECT supplier_id FROM stock, items i WHERE i.qty > 1)

query error Ambiguous field name : id
SELECT s.id, COUNT(*) FROM items i JOIN suppliers s ON s.id = i.supplier_id GROUP BY s.id
  HAVING id > 1

statement error Ambiguous field name : id
DELETE FROM stock WHERE supplier_id IN (SELECT id FROM items i, suppliers s WHERE i.supplier_id = s.id)

# Qualified names, and names only one table holds.
query set
SELECT i.id, s.name, city FROM items i JOIN suppliers s ON s.id = supplier_id
----
1|Acme|Oslo
2|Bolt Co|Rome
3|Acme|Oslo

query ordered
SELECT s.name, COUNT(*) FROM items i JOIN suppliers s ON s.id = i.supplier_id GROUP BY s.name
  ORDER BY s.name
----
Acme|2
Bolt Co|1

# An alias is the column it names.
query ordered
SELECT i.name AS name, s.name AS maker FROM items i JOIN suppliers s ON s.id = i.supplier_id
  ORDER BY name
----
bolt|Acme
gear|Acme
nut|Bolt Co

# A correlated subquery: city is the outer table's, the inner FROM lacks it;
# id is the inner table's own.
query set
SELECT s.id FROM suppliers s WHERE EXISTS (SELECT * FROM items WHERE supplier_id = s.id AND city = 'Oslo')
----
10

query set
SELECT name FROM suppliers WHERE id IN (SELECT supplier_id FROM items WHERE qty > 4)
----
Acme
Bolt Co

# The merged columns of USING and NATURAL joins.
query set
SELECT supplier_id, i.qty, stock.qty FROM items i JOIN stock USING (supplier_id)
----
10|5|100
10|1|100

query set
SELECT supplier_id, qty FROM items NATURAL JOIN stock
----

query set
SELECT supplier_id FROM stock NATURAL JOIN stock s2
----
10
30

statement ok 2
UPDATE items SET qty = qty + 100 WHERE supplier_id IN (SELECT supplier_id FROM stock WHERE qty > 50)

query set
SELECT id, qty FROM items
----
1|105
2|7
3|101
