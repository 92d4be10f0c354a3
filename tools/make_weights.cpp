// Placeholder; the weights generator replaces it.
int main() { return 1; }
