/* Shared by the two objects of the module. */
int zuqhello_answer(void);
