/* Source of the shared-library fixtures: data that points at functions and
   data defined here and elsewhere, so the link leaves dynamic relocations
   of several kinds. */
extern int outside_var;
extern int outside_fn(int);
int counter = 3;
int local_fn(int x) { return x * 2; }
int (*fn_ptrs[3])(int) = {local_fn, outside_fn, 0};
int *data_ptrs[2] = {&counter, &outside_var};
int api(int x) { return outside_fn(x) + local_fn(x) + counter + outside_var; }
/* Pointers into an array defined elsewhere: relocations with addends. */
extern int outside_arr[];
int *arr_ptrs[2] = {&outside_arr[3], &outside_arr[-2]};
