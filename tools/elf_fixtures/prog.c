/* Source of the ELF test fixtures: data of each kind, a weak and a static
   function, a common symbol and a patch section. */
int counter = 3;
static int hidden;
int common_var;
const char message[] = "hello, target";
__attribute__((section(".qxpepatch"))) const unsigned int patch_words[4] = {1, 2, 3, 0xdeadbeef};
#ifdef LONG_SECTION_NAME
/* A section name longer than the name readers' first buffer. */
#define N10 "abcdefghij"
#define N100 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10
__attribute__((section(".long." N100 N100 N100 N100 N100 N100))) const int long_named = 7;
#endif

__attribute__((weak)) int weak_fn(int x) { return x + 1; }

static int helper(int x) {
  hidden += x;
  return hidden;
}

int _start(void) {
  counter += helper(weak_fn(counter));
  return counter + message[1] + common_var;
}
