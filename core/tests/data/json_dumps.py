# Prints, for every document of the input array, what Python's json module makes of
# it: [compact with sorted keys, indent=2 with sorted keys], as one JSON array.
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    docs = json.load(f)
out = [[json.dumps(d, sort_keys=True, separators=(",", ":"), ensure_ascii=False),
        json.dumps(d, sort_keys=True, indent=2, ensure_ascii=False)] for d in docs]
print(json.dumps(out))
