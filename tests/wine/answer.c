/* Presses a button of a message box under Wine, by the box's caption: "y" Yes, "n" No, "Return" the OK or
 * default button. The box's own thread handles the click, as it would a user's. Exit status 0 once pressed,
 * 1 when no such box appeared within ten seconds, 2 when it has no such button, 3 when its thread did not
 * answer within five. usage: answer CAPTION KEY */
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 3) return 4;
  HWND box = NULL;
  for (int waited = 0; !box && waited < 10000; waited += 20) {
    box = FindWindowA("#32770", argv[1]);
    if (!box) Sleep(20);
  }
  if (!box) return 1;
  int id = IDOK;
  if (strcmp(argv[2], "y") == 0)
    id = IDYES;
  else if (strcmp(argv[2], "n") == 0)
    id = IDNO;
  HWND button = GetDlgItem(box, id);
  if (!button) return 2;
  DWORD_PTR result = 0;
  return SendMessageTimeoutA(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &result) ? 0 : 3;
}
