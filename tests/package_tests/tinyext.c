/* The smallest extension of one's own, built through a target's extension
   kit (its tclConfig.sh) and loaded from the application directory's lib/:
   through Tcl's stubs, as a folder's launcher requires. */
#include <tcl.h>

static int Twice(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  (void)data;
  long value;
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "number");
    return TCL_ERROR;
  }
  if (Tcl_GetLongFromObj(interp, objv[1], &value) != TCL_OK) return TCL_ERROR;
  Tcl_SetObjResult(interp, Tcl_NewLongObj(2 * value));
  return TCL_OK;
}

#if defined(_WIN32)
__declspec(dllexport)
#endif
int Tinyext_Init(Tcl_Interp* interp) {
  if (Tcl_InitStubs(interp, "8.6-", 0) == NULL) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "tinyext::twice", Twice, NULL, NULL);
  return Tcl_PkgProvide(interp, "tinyext", "1.0");
}
