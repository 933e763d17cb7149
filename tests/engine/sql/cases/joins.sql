# Joins whose inner rows each meet several outer rows, with Null keys and a
# key no dept has, grouped and plain; a run after a change reads the inner
# rows anew.

setup
@include company.setup
INSERT INTO emp VALUES (5, 'Eve', 2, 500);
INSERT INTO emp VALUES (6, 'Fay', 9, 600);
INSERT INTO emp VALUES (7, 'Gus', NULL, 700)

query ordered
SELECT d.id, COUNT(*), SUM(e.pay) FROM emp e JOIN dept d ON d.id = e.dept GROUP BY d.id
----
1|1|100
2|3|1000

query ordered
SELECT e.dept, d.id, COUNT(*), SUM(e.pay) FROM emp e LEFT JOIN dept d ON d.id = e.dept GROUP BY e.dept, d.id
----
NULL|NULL|2|1100
1|1|1|100
2|2|3|1000
9|NULL|1|600

query ordered
SELECT e.dept, COUNT(*) FROM emp e LEFT JOIN dept d ON d.id = e.dept GROUP BY e.dept ORDER BY 2 DESC, 1
----
2|3
NULL|2
1|1
9|1

query ordered
SELECT e.id, e.pay, d.name FROM emp e LEFT JOIN dept d ON d.id = e.dept ORDER BY e.id
----
1|100|Sales
2|200|Dev
3|300|Dev
4|400|NULL
5|500|Dev
6|600|NULL
7|700|NULL

# Aggregates of integer columns of both sides: the null-extended rows give
# no value to any of them.
query ordered
SELECT COUNT(d.id), SUM(d.id), MIN(d.id), MAX(d.id), AVG(e.dept), MIN(e.id), MAX(e.id) FROM emp e LEFT JOIN dept d ON d.id = e.dept
----
4|7|1|2|3.2|1|7

query ordered
SELECT e.dept, COUNT(d.id), MAX(d.id), SUM(e.id) FROM emp e LEFT JOIN dept d ON d.id = e.dept GROUP BY e.dept
----
NULL|0|NULL|11
1|1|1|1
2|3|2|10
9|0|NULL|6

statement ok
UPDATE dept SET name = 'Eng' WHERE id = 2; UPDATE emp SET dept = 1 WHERE id = 6

query ordered
SELECT e.id, e.pay, d.name FROM emp e LEFT JOIN dept d ON d.id = e.dept ORDER BY e.id
----
1|100|Sales
2|200|Eng
3|300|Eng
4|400|NULL
5|500|Eng
6|600|Sales
7|700|NULL

query ordered
SELECT e.dept, d.id, COUNT(*), SUM(e.pay) FROM emp e LEFT JOIN dept d ON d.id = e.dept GROUP BY e.dept, d.id
----
NULL|NULL|2|1100
1|1|2|700
2|2|3|1000
