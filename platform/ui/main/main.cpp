#include "afxwin.h"

int main(int argc, char** argv) { return platform::ui::runApplication(argc, argv); }
