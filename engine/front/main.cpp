// Placeholder entry point; the front end replaces it.
int main() { return 1; }
