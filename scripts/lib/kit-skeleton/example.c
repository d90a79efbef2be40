/* A package with one command, example::twice NUMBER, built through Tcl's
   stubs: the folder's launcher holds Tcl itself, and an extension linked
   with the Tcl library would bring a second one. PACKAGE_NAME and
   PACKAGE_VERSION come from the Makefile. */
#include <tcl.h>

static int Twice(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Tcl_WideInt value;
  (void)data;
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "number");
    return TCL_ERROR;
  }
  if (Tcl_GetWideIntFromObj(interp, objv[1], &value) != TCL_OK) return TCL_ERROR;
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(2 * value));
  return TCL_OK;
}

/* What load calls: its name is the Makefile's INIT followed by _Init. */
DLLEXPORT int Example_Init(Tcl_Interp *interp) {
  if (Tcl_InitStubs(interp, "8.6", 0) == NULL) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, PACKAGE_NAME "::twice", Twice, NULL, NULL);
  return Tcl_PkgProvide(interp, PACKAGE_NAME, PACKAGE_VERSION);
}
