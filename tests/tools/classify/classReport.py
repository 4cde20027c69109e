"""The class report of `mthb-classify predict` against scikit-learn's
precision_recall_fscore_support on the same true and predicted classes.

    classReport.py MTHB_CLASSIFY IRIS_CSV WORK_FOLDER

The data are the Iris rows of setosa and versicolor, some of the versicolor
rows labelled virginica (a class the model knows but predicts for none of
them, so its precision is 0 of 0) and some setosa rows labelled versicolor;
the model is trained on all of Iris. The report's figures (4 decimals) must
be scikit-learn's, rounded alike, with zero_division=0.
"""
import os
import subprocess
import sys

import numpy as np
from sklearn.metrics import precision_recall_fscore_support

program, iris, work = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
model = os.path.join(work, "report.model")
data = os.path.join(work, "report.csv")
subprocess.run([program, "train", iris, "-o", model], check=True, capture_output=True)

lines = open(iris).read().splitlines()
names = lines[0].split(",")[2:]
rows, truth = [], []
for k, line in enumerate(lines[1:101]):
    fields = line.split(",")
    label = int(fields[-1])
    if label == 1 and k % 3 == 0:
        label = 2
    if label == 0 and k % 7 == 0:
        label = 1
    rows.append(",".join(fields[:-1]) + "," + names[label])
    truth.append(names[label])
with open(data, "w") as out:
    out.write("a,b,c,d,species\n" + "\n".join(rows) + "\n")

run = subprocess.run([program, "predict", model, data], check=True, capture_output=True, text=True)
predicted = [line.split(",")[0] for line in run.stdout.splitlines()[1:]]
assert len(predicted) == len(truth), (len(predicted), len(truth))

report = {}
for line in run.stderr.splitlines():
    parts = line.split()
    if len(parts) >= 5 and parts[-1].isdigit():
        try:
            values = [float(v) for v in parts[-4:-1]]
        except ValueError:
            continue
        report[" ".join(parts[:-4])] = values + [int(parts[-1])]

precision, recall, f1, support = precision_recall_fscore_support(truth, predicted, labels=names, zero_division=0)
expected = {name: [precision[c], recall[c], f1[c], support[c]] for c, name in enumerate(names)}
for average in ("macro", "weighted"):
    p, r, f, _ = precision_recall_fscore_support(truth, predicted, labels=names, average=average, zero_division=0)
    expected[average + " avg"] = [p, r, f, len(truth)]

failed = False
for name, values in expected.items():
    got = report.get(name)
    want = [round(float(v), 4) for v in values[:3]] + [int(values[3])]
    if got is None or any(abs(g - w) > 1e-9 for g, w in zip(got, want)):
        print(f"{name}: mthb-classify {got}, scikit-learn {want}")
        failed = True
    else:
        print(f"{name}: {got} as scikit-learn")
assert expected["virginica"][0] == 0 and expected["virginica"][3] > 0, "the case of a class never predicted"
sys.exit(1 if failed else 0)
