// The labelled CSV files of the tests read into plain vectors: the header
// "rows,features,class names...", then per line the values and the class.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

struct LabelledData {
    int32_t features = 0;
    int32_t classes = 0;
    std::vector<std::string> classNames;
    std::vector<std::vector<double>> rows;
    std::vector<int32_t> labels;

    // The rows of one class.
    std::vector<std::vector<double>> ofClass(int32_t c) const
    {
        std::vector<std::vector<double>> out;
        for (size_t i = 0; i < rows.size(); ++i)
            if (labels[i] == c)
                out.push_back(rows[i]);
        return out;
    }
};

// path: a file of the tests' data folder (MTHB_TEST_DATA_DIR) or any path.
inline LabelledData readLabelled(const std::string &path)
{
    LabelledData data;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::string line, cell;
    std::getline(in, line);
    std::stringstream header(line);
    std::getline(header, cell, ',');
    const long rows = std::stol(cell);
    std::getline(header, cell, ',');
    data.features = std::stoi(cell);
    while (std::getline(header, cell, ',')) {
        data.classNames.push_back(cell);
        ++data.classes;
    }
    while (std::getline(in, line)) {
        if (line.empty() || line == "\r")
            continue;
        std::stringstream cells(line);
        std::vector<double> row;
        for (int32_t f = 0; f < data.features; ++f) {
            std::getline(cells, cell, ',');
            row.push_back(std::stod(cell));
        }
        std::getline(cells, cell, ',');
        data.labels.push_back(std::stoi(cell));
        data.rows.push_back(row);
    }
    EXPECT_EQ(static_cast<size_t>(rows), data.rows.size()) << path;
    return data;
}

} // namespace testing_support
