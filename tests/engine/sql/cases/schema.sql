# Schema statements that fail say why, with the position where the parser
# has one, and leave the table as it was.

setup
CREATE TABLE t1 (a INTEGER, c INTEGER)

statement error SQL Error (error code #9645) - Table already exists: t1
CREATE TABLE t1 (x INTEGER)

statement error SQL Error (error code #9645) - Field already exists : c Line 1, Character 20. Token 'c'
ALTER TABLE t1 ADD c INTEGER

statement error SQL Error (error code #9645) - Field not found : x
ALTER TABLE t1 DROP x

statement error SQL Error (error code #9645) - Index not found
DROP INDEX t1 nosuch

statement error SQL Error (error code #9645) - Table not found: nosuch
DROP TABLE nosuch

statement error SQL Error (error code #9645) - Table not found: nosuch
ALTER TABLE nosuch ADD x INTEGER

statement error SQL Error (error code #9645) - Missing Left Parenthesis Line 1, Character 17. Token 'x'
CREATE TABLE t2 x INTEGER

statement error SQL Error (error code #9645) -  Line 1, Character 1. Token 'FROBNICATE' Unrecognised SQL statement type
FROBNICATE t1

statement error SQL Error (error code #9645) - SQL statement cannot be executed by ExecSQL
SELECT a FROM t1

table t1
----
a:Integer c:Integer |

statement error SQL Error (error code #9645) - Table not found: t2
DROP TABLE t2
