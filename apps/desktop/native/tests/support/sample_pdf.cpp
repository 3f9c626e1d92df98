/*
 * Builds a one-page PDF in memory by appending four numbered objects in order and noting the byte
 * offset where each begins. It then writes a cross-reference table and trailer that point back at
 * those offsets.
 */
#include "sample_pdf.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace desktop_test {

std::string pdf_page(int width, int height) {
  const std::string content = "0 0 0 rg 10 10 50 50 re f";
  std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " + std::to_string(height) +
          "] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before appending, so it marks where "N 0 obj" starts; object numbers run
    // from i + 1 because entry 0 is the free-list head.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // Each entry comes to exactly 20 bytes: a ten-digit zero-padded offset, space, generation,
    // space, "n", space and newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  return pdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

}  // namespace desktop_test
