"""The Python examples of docs/python.md run as written."""
import os
import re
import subprocess
import sys

import pytest

DOCS = os.path.join(os.path.dirname(__file__), "..", "..", "..", "docs", "python.md")
MARK = "<!-- run by bindings/python/tests/test_docs.py -->"


def examples():
    with open(DOCS, encoding="utf-8") as page:
        text = page.read()
    return re.findall(re.escape(MARK) + r"\n```python\n(.*?)```", text, re.S)


def test_the_page_has_its_two_examples():
    assert len(examples()) == 2


@pytest.mark.parametrize("index, expected, options", [
    (0, r"accuracy (0\.9[0-9]*|1\.0)\n", ["-W", "error::UserWarning"]),
    (1, r"\[0 1\] accuracy 0\.9", []),
], ids=["fit and predict", "dask"])
def test_example_runs_as_written(index, expected, options, tmp_path):
    script = tmp_path / "example.py"
    script.write_text(examples()[index], encoding="utf-8")
    run = subprocess.run([sys.executable] + options + [str(script)], cwd=tmp_path, capture_output=True, text=True,
                         timeout=600)
    assert run.returncode == 0, run.stderr
    assert re.search(expected, run.stdout), run.stdout
