// Scoped change of a variable: `scoped_set<int> quiet(flag, 0);` sets flag to 0 and puts
// the old value back when `quiet` goes out of scope, on every path out of the block.
#pragma once

template <typename T>
struct scoped_set {
  T &var;   // the variable changed
  T saved;  // its value before the change
  scoped_set(T &v, T value) : var(v), saved(v) { var = value; }
  ~scoped_set() { var = saved; }
  scoped_set(const scoped_set &) = delete;
  scoped_set &operator=(const scoped_set &) = delete;
};
