// Board actions: the edit commands (filled in by the actions layer).
