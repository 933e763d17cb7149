# Projections, WHERE and its Null rules, DISTINCT, ORDER BY, UNION.

setup
@include staff.setup

query ordered
SELECT id, name FROM emp WHERE id <= 2
----
1|Ann
2|Bob

query ordered
SELECT id * 10 + 1, name FROM emp WHERE id = 3
----
31|Cid

# A comparison with Null is unknown: the row is not taken, not even by NOT.
query set
SELECT id FROM emp WHERE salary > 2000
----
1
2
4
5

query set
SELECT id FROM emp WHERE NOT (salary > 2000)
----
6

query set
SELECT id FROM emp WHERE salary IS NULL OR dept_id IS NULL
----
3
4

query set
SELECT id FROM emp WHERE dept_id = 10 OR name = 'Bob'
----
1
2
3

query set
SELECT DISTINCT salary FROM emp
----
3000
2500
NULL
4000
1000

query set
SELECT DISTINCT dept_id, salary FROM emp WHERE dept_id = 20
----
20|2500

query ordered
SELECT name FROM emp ORDER BY name
----
NULL
Ann
Bob
Cid
Dee
eve

query ordered
SELECT id, salary FROM emp WHERE id < 5 ORDER BY salary DESC, id
----
4|4000
1|3000
2|2500
3|NULL

query ordered
SELECT id, salary FROM emp WHERE id < 5 ORDER BY 2, 1 DESC
----
3|NULL
2|2500
1|3000
4|4000

# Two integer columns: ties on the first ordered by the second, its Nulls
# last where it descends; then an integer column before a string one.
query ordered
SELECT a.dept_id, b.dept_id FROM emp a, emp b WHERE b.id = 4 OR b.id = a.id ORDER BY 1, 2 DESC
----
NULL|NULL
10|10
10|10
10|NULL
10|NULL
20|20
20|20
20|NULL
20|NULL
30|30
30|NULL

query ordered
SELECT dept_id, name FROM emp ORDER BY dept_id DESC, name
----
30|NULL
20|Bob
20|eve
10|Ann
10|Cid
NULL|Dee

query set
SELECT e.name, d.dname FROM emp e, dept d WHERE e.dept_id = d.dept_id AND e.id < 3
----
Ann|Sales
Bob|Dev

query set
SELECT dept_id FROM emp UNION SELECT dept_id FROM dept
----
10
20
30
40
NULL

# Integer columns are told apart by their bytes: Null against Null, in a
# row of its own and within the rows already there from the first part.
query set
SELECT DISTINCT a.dept_id, b.dept_id FROM emp a, emp b WHERE b.id = a.id OR b.id = 4
----
10|10
20|20
30|30
NULL|NULL
10|NULL
20|NULL
30|NULL

query set
SELECT dept_id FROM emp UNION SELECT dept_id FROM emp WHERE dept_id IS NULL OR id < 3
----
10
20
30
NULL

query set
SELECT dept_id FROM dept UNION ALL SELECT dept_id FROM emp WHERE id < 3
----
10
20
40
10
20

query ordered
@maxrecords 3
SELECT id FROM emp
----
1
2
3

query ordered
@param lo=2
@param hi=4
SELECT id FROM emp WHERE id BETWEEN :lo AND :hi
----
2
3
4

query set
SELECT id FROM emp WHERE dept_id IN (SELECT dept_id FROM dept WHERE dname = 'Sales')
----
1
3

query set
SELECT dname FROM dept d WHERE EXISTS (SELECT id FROM emp WHERE emp.dept_id = d.dept_id)
----
Sales
Dev

query set
SELECT dname FROM dept d WHERE NOT EXISTS (SELECT id FROM emp WHERE emp.dept_id = d.dept_id)
----
NULL

query ordered
SELECT id FROM emp WHERE salary = (SELECT MAX(salary) FROM emp)
----
4

query set
SELECT id FROM emp e WHERE salary = (SELECT MAX(salary) FROM emp WHERE dept_id = e.dept_id)
----
1
2
5
6

query error Single row result set returned multiple rows
SELECT id FROM emp WHERE dept_id = (SELECT dept_id FROM dept)

query error nosuch
SELECT nosuch FROM emp

query error Table not found - nosuch
SELECT id FROM nosuch

query error Token 'garbage'
SELECT id FROM emp WHERE id = 1 garbage

# DISTINCT compares up to 32 columns.
query ordered
SELECT DISTINCT id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id FROM emp WHERE id = 1
----
1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1

query error (32)
SELECT DISTINCT id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id FROM emp

query ordered
SELECT dept_id FROM dept UNION SELECT dept_id FROM emp ORDER BY 1 DESC
----
40
30
20
10
NULL

query set
SELECT id FROM emp WHERE name LIKE 'B%' OR name IN ('Cid', 'eve')
----
2
3
5

# LIKE on a text column: runs anywhere, at either end; Null is unknown.
query set
SELECT id FROM emp WHERE name LIKE '%e%'
----
4
5

query set
SELECT id FROM emp WHERE name NOT LIKE '%e%'
----
1
2
3

query set
SELECT id FROM emp WHERE name LIKE '%e' OR name LIKE 'B%b'
----
2
4
5

query set
SELECT id FROM emp WHERE name LIKE name AND name LIKE '_%'
----
1
2
3
4
5

query ordered
SELECT id FROM emp WHERE name LIKE '%!%%' ESCAPE '!'
----

query set
SELECT id FROM emp WHERE name || '%' LIKE 'e%!%' ESCAPE '!'
----
5

query set
SELECT id FROM emp e WHERE EXISTS (SELECT dept_id FROM dept WHERE dept.dept_id = e.dept_id AND dname = 'Dev')
----
2
5

query set
SELECT id FROM emp WHERE dept_id NOT IN (SELECT dept_id FROM dept WHERE dept_id IS NOT NULL)
----
6

# A column named by a long expression gets a name a table can hold.
query ordered
SELECT id + id + id + id + id + id + id + id + id + id + id + id + id FROM emp WHERE id = 1
----
13

query set
SELECT e.id FROM emp e JOIN dept d ON e.dept_id = d.dept_id AND d.dname = 'Dev'
----
2
5
