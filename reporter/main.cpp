#include "reporter/app.h"

int main() {
  return zok::run_app();
}
