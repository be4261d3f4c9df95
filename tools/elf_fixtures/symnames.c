/* Symbols named the way the target tool chain names them: mangled C++
   names and encoded names of module-local symbols. The names are set with
   asm labels; the bodies do not matter. */
int counter_local __asm__("counter.main.src/app/main.2Ec.") = 1;
int static_in_function __asm__("x__L1__f__Fv.f__Fv.C:\\work\\util.2Ecpp.") = 2;
void member_function(void) __asm__("f__1AFi");
void member_function(void) {}
void template_function(void) __asm__("f__tm__2_i__FZ1Z");
void template_function(void) {}
void class_template_member(void) __asm__("f__10A__tm__2_iFv");
void class_template_member(void) {}
void local_template(void) __asm__("f__tm__2_i__FZ1Z.g__Fv.lib/a.2Ecpp.");
void local_template(void) {}
int vtable __asm__("__vtbl__1A") = 3;
void compressed(void) __asm__("__CPR9__f__1AFiJ3J");
void compressed(void) {}
