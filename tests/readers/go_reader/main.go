// Go's crypto/x509 over many certificate files in one process: for each path read from
// standard input, one line "<path> accepts" or "<path> refuses:<error>".
package main

import (
	"bufio"
	"crypto/x509"
	"fmt"
	"os"
	"strings"
)

func verdict(path string) (answer string) {
	defer func() {
		if r := recover(); r != nil {
			answer = fmt.Sprintf("refuses:panic %v", r)
		}
	}()
	der, err := os.ReadFile(path)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
	if _, err := x509.ParseCertificate(der); err != nil {
		return "refuses:" + strings.ReplaceAll(err.Error(), " ", "_")
	}
	return "accepts"
}

func main() {
	in := bufio.NewScanner(os.Stdin)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for in.Scan() {
		fmt.Fprintln(out, in.Text(), verdict(in.Text()))
	}
}
