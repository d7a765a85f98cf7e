#pragma once

namespace kerrova {

// How the document's lines fall on printed pages: whole lines, as many as fit.
struct PrintLayout {
    int lineCount = 0;
    int linesPerPage = 0;

    static PrintLayout make(int lineCount, int pageHeight, int lineHeight) {
        PrintLayout layout;
        layout.lineCount = lineCount;
        layout.linesPerPage = lineHeight > 0 ? pageHeight / lineHeight : 0;
        return layout;
    }
    // Pages 1 to pageCount(); no page for an empty document (or a line taller than a page).
    int pageCount() const {
        if (linesPerPage <= 0 || lineCount <= 0) return 0;
        return (lineCount + linesPerPage - 1) / linesPerPage;
    }
    // The first line of page n (from 1); outside the document, the page stays empty.
    int firstLine(int page) const { return (page - 1) * linesPerPage; }
    int linesOnPage(int page) const {
        int first = firstLine(page);
        if (page < 1 || first < 0 || first >= lineCount) return 0;
        return lineCount - first < linesPerPage ? lineCount - first : linesPerPage;
    }
};

}  // namespace kerrova
