// The message a user is shown for each result code. Codes 1 and 5 end without a
// full stop; that is how the texts have always read.
#include "PatchEngine.h"

const char* PatchResultMessage(int32_t code) {
  switch (code) {
    case prBadPatch:
      return "The IPS file appears to be not valid.\nPatching aborted, original file restored";
    case prPatchOpenFailed:
      return "Cannot open the specified IPS patch.\nPatching aborted, original file restored.";
    case prLogFailed:
      return "Cannot create the LOG file.\nPatching aborted, original file restored.";
    case prZipFailed:
      return "Failed ZIP encoding of the target file.\nPatching aborted, original file restored.";
    case prBadTarget:
      return "The target file appears to be not valid.\nPatching aborted, original file restored";
    case prBackupFailed:
      return "Cannot make a backup copy of the target file.\nPatching aborted, original file restored.";
    case prWrongBase:
      return "The target file is not the one this patch was made for.\nPatching aborted, the file was not changed.";
    case prAlreadyPatched:
      return "The target file is already patched.\nNothing was changed.";
    case prResultMismatch:
      return "The patched file is not the one the patch makes.\nPatching aborted, original file restored.";
    default:
      return "File patched successfully.";
  }
}
