// Test support library; helpers are added beside this file.
