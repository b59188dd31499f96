/* Stands in for the speech library in a test: only the version query, of another release. */
const char* SherpaOnnxGetVersionStr(void) { return "1.12.34"; }
